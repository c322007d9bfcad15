#!/usr/bin/python3
"""A loopback S3 server for the publisher's tests: s3rver behind a proxy that checks signatures.

s3rver speaks the S3 REST protocol and checks the access key, but accepts any Signature V4. The
proxy in front of it recomputes the signature of every signed request with botocore (an
implementation independent of the publisher's) and answers 403 SignatureDoesNotMatch when it
differs; unsigned requests (the launcher's plain GETs) pass through. The proxy can also be told to
answer the next requests of a kind with an error, to test retries.

    s3_harness.py --s3rver PATH/bin/s3rver.js --data DIR --log FILE --bucket NAME [--secret S]

Prints the proxy's port on one line once both servers listen; runs until stdin closes or it is
terminated. FILE receives s3rver's own log (one "Stored object" line per stored object) and one
"proxy:" line per request.
"""
import argparse
import ctypes
import hashlib
import http.client
import http.server
import json
import os
import signal
import subprocess
import sys
import threading
import urllib.parse

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

HOP_BY_HOP = {'connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'te', 'trailer',
              'upgrade', 'expect'}


def die_with_parent():
    # s3rver must not outlive the harness, however the harness ends.
    libc = ctypes.CDLL('libc.so.6', use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def s3_error(code, message, status):
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '<RequestId>harness</RequestId></Error>' % (code, message)).encode()
    return status, {'Content-Type': 'application/xml'}, body


class State:
    def __init__(self, args, upstream_port):
        self.args = args
        self.upstream_port = upstream_port
        self.lock = threading.Lock()
        self.faults = []  # dicts: method, contains, status, count
        self.log = open(args.log, 'a', buffering=1)

    def write_log(self, line):
        with self.lock:
            self.log.write(line + '\n')

    def take_fault(self, method, path):
        with self.lock:
            for f in self.faults:
                if f['count'] > 0 and f['method'] in (method, '*') and f['contains'] in path:
                    f['count'] -= 1
                    return f['status']
        return None


def check_signature(state, method, path, headers, body):
    """None when the request is unsigned or correctly signed, else the error reply."""
    auth = headers.get('authorization')
    if auth is None:
        return None
    try:
        algorithm, rest = auth.split(' ', 1)
        parts = dict(p.strip().split('=', 1) for p in rest.split(','))
        access_key, date, region, service, terminal = parts['Credential'].split('/')
        signed = parts['SignedHeaders'].split(';')
        provided = parts['Signature']
    except (ValueError, KeyError):
        return s3_error('AuthorizationHeaderMalformed', 'The authorization header is malformed.', 400)
    if algorithm != 'AWS4-HMAC-SHA256' or terminal != 'aws4_request' or service != 's3':
        return s3_error('AuthorizationHeaderMalformed', 'The authorization header is malformed.', 400)
    if access_key != state.args.access_key:
        return None  # s3rver itself answers InvalidAccessKeyId
    for required in ('host', 'x-amz-date', 'x-amz-content-sha256'):
        if required not in signed:
            return s3_error('AccessDenied', 'Header %s is not signed.' % required, 403)
    declared = headers.get('x-amz-content-sha256', '')
    if declared != hashlib.sha256(body).hexdigest():
        return s3_error('XAmzContentSHA256Mismatch',
                        "The provided 'x-amz-content-sha256' header does not match what was computed.", 400)

    split = urllib.parse.urlsplit(path)
    request = AWSRequest(method=method, url='http://%s%s' % (headers.get('host', ''), split.path),
                         data=body,
                         params=urllib.parse.parse_qsl(split.query, keep_blank_values=True))
    for name in signed:
        if name in ('x-amz-content-sha256', 'authorization'):
            continue  # botocore computes the payload hash itself from the body
        if name not in headers:
            return s3_error('AccessDenied', 'Signed header %s is missing.' % name, 403)
        request.headers[name] = headers[name]
    credentials = Credentials(access_key, state.args.secret, headers.get('x-amz-security-token'))
    signer = S3SigV4Auth(credentials, 's3', state.args.region)
    request.context['timestamp'] = headers.get('x-amz-date', '')
    signer._modify_request_before_signing(request)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if expected != provided or date != request.context['timestamp'][:8] or region != state.args.region:
        return s3_error('SignatureDoesNotMatch',
                        'The request signature we calculated does not match the signature you '
                        'provided. Check your key and signing method.', 403)
    return None


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'harness'

    def log_message(self, *args):
        pass

    def handle_any(self):
        state = self.server.state
        method = self.command
        headers = {k.lower(): v for k, v in self.headers.items()}
        length = int(headers.get('content-length', '0') or '0')
        body = self.rfile.read(length) if length else b''

        if self.path == '/__faults' and method == 'POST':
            with state.lock:
                state.faults.append(json.loads(body))
            return self.reply(200, {}, b'{}', method)

        status = state.take_fault(method, self.path)
        if status is not None:
            reply = s3_error('ServiceUnavailable' if status == 503 else 'InternalError',
                             'Injected failure.', status)
        else:
            reply = check_signature(state, method, self.path, headers, body)
        if reply is None:
            reply = self.forward(method, headers, body)
        state.write_log('proxy: %s %s %d' % (method, self.path, reply[0]))
        self.reply(*reply, method)

    def forward(self, method, headers, body):
        conn = http.client.HTTPConnection('127.0.0.1', self.server.state.upstream_port, timeout=60)
        try:
            out = {k: v for k, v in headers.items() if k not in HOP_BY_HOP}
            conn.request(method, self.path, body=body if body or method == 'PUT' else None, headers=out)
            resp = conn.getresponse()
            data = resp.read()
            kept = {k: v for k, v in resp.getheaders() if k.lower() not in HOP_BY_HOP}
            return resp.status, kept, data
        finally:
            conn.close()

    def reply(self, status, headers, body, method):
        self.send_response(status)
        have_length = False
        for k, v in headers.items():
            if k.lower() == 'content-length':
                have_length = True
            self.send_header(k, v)
        if not have_length:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if method != 'HEAD':
            self.wfile.write(body)

    do_GET = do_PUT = do_HEAD = do_POST = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that went away (a killed publisher) is no error of the server's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--s3rver', required=True)
    parser.add_argument('--data', required=True)
    parser.add_argument('--log', required=True)
    parser.add_argument('--bucket', action='append', default=[])
    parser.add_argument('--access-key', default='S3RVER')
    parser.add_argument('--secret', default='S3RVER')
    parser.add_argument('--region', default='us-east-1')
    args = parser.parse_args()

    command = ['node', args.s3rver, '-d', args.data, '-a', '127.0.0.1', '-p', '0']
    for b in args.bucket:
        command += ['--configure-bucket', b]
    s3rver = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              preexec_fn=die_with_parent, text=True)
    log = open(args.log, 'a', buffering=1)
    upstream_port = None
    for line in s3rver.stdout:
        log.write(line)
        if 'listening on' in line:
            upstream_port = int(line.rsplit(':', 1)[1])
            break
    if upstream_port is None:
        sys.exit('s3rver did not start; see ' + args.log)

    def pump():
        for line in s3rver.stdout:
            log.write(line)
    threading.Thread(target=pump, daemon=True).start()

    server = Server(('127.0.0.1', 0), Proxy)
    server.state = State(args, upstream_port)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(*_):
        s3rver.kill()
        os._exit(0)
    signal.signal(signal.SIGTERM, stop)
    print(server.server_address[1], flush=True)
    # Ends when the test closes our standard input (or dies).
    sys.stdin.read()
    stop()


if __name__ == '__main__':
    main()

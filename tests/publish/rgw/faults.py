#!/usr/bin/python3
"""A pass-through in front of the RADOS Gateway that answers chosen requests with server errors,
so that the publisher's retries meet a real store between the failures.

    faults.py --upstream PORT --log FILE

Prints its own port on one line once it listens; runs until stdin closes. Requests go to the
gateway unchanged, Host header included, so the gateway checks their signatures itself.
`POST /__faults` with {"method": M, "contains": TEXT, "status": S, "count": N} makes the next N
requests of method M (or "*") whose path holds TEXT answer status S without reaching the gateway.
FILE receives one line per request: "METHOD PATH STATUS".
"""
import argparse
import http.client
import http.server
import json
import sys
import threading

HOP_BY_HOP = {'connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'te', 'trailer',
              'upgrade', 'expect'}


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def handle_any(self):
        state = self.server
        method = self.command
        headers = {k.lower(): v for k, v in self.headers.items()}
        length = int(headers.get('content-length', '0') or '0')
        body = self.rfile.read(length) if length else b''
        if self.path == '/__faults' and method == 'POST':
            with state.lock:
                state.faults.append(json.loads(body))
            return self.reply(200, {}, b'{}', method)
        status = None
        with state.lock:
            for f in state.faults:
                if f['count'] > 0 and f['method'] in (method, '*') and f['contains'] in self.path:
                    f['count'] -= 1
                    status = f['status']
                    break
        if status is not None:
            code = 'ServiceUnavailable' if status == 503 else 'InternalError'
            reply = (status, {'Content-Type': 'application/xml'},
                     ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code>'
                      '<Message>Injected failure.</Message></Error>' % code).encode())
        else:
            reply = self.forward(method, headers, body)
        with state.lock:
            state.log.write('%s %s %d\n' % (method, self.path, reply[0]))
        self.reply(*reply, method)

    def forward(self, method, headers, body):
        conn = http.client.HTTPConnection('127.0.0.1', self.server.upstream, timeout=60)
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
            have_length = have_length or k.lower() == 'content-length'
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
    parser.add_argument('--upstream', type=int, required=True)
    parser.add_argument('--log', required=True)
    args = parser.parse_args()
    server = Server(('127.0.0.1', 0), Proxy)
    server.upstream = args.upstream
    server.lock = threading.Lock()
    server.faults = []
    server.log = open(args.log, 'a', buffering=1)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes it (or ends)
    server.shutdown()


if __name__ == '__main__':
    main()

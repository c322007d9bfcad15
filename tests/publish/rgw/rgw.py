#!/usr/bin/python3
"""A single-node Ceph RADOS Gateway on loopback for the publisher's S3 tests.

    rgw.py start DIR   one monitor, one OSD (BlueStore on a sparse file) and radosgw, all
                       files in DIR, on free loopback ports; writes DIR/rgw.env (endpoint,
                       access key and secret of a test user, the gateway's log) and DIR/pids;
                       prints the endpoint. A cluster already running in DIR is kept as it is.
    rgw.py stop DIR [--unless-kept]
                       ends the daemons named in DIR/pids (SIGTERM, then SIGKILL); with
                       --unless-kept nothing happens while SK_RGW_KEEP is set (scripts/test
                       keeps one cluster for all its test runs and ends it itself)

Every wait is bounded: a cluster that does not come up ends `start` with exit code 1 and one
line naming the daemon and the last lines of its log, after its daemons have been ended.
Runs without authentication inside the cluster (auth none), which is why radosgw is told to
talk to the monitor in crc mode: its default, secure, needs cephx and never connects.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid

USER = 'skerriwind-test'


class StartFailed(Exception):
    def __init__(self, daemon, reason, log=None):
        super().__init__(daemon)
        self.daemon, self.reason, self.log = daemon, reason, log


def free_ports(n):
    sockets, ports = [], []
    for _ in range(n):
        s = socket.socket()
        s.bind(('127.0.0.1', 0))
        sockets.append(s)
        ports.append(s.getsockname()[1])
    for s in sockets:
        s.close()
    return ports


def tail(path, lines=6):
    try:
        with open(path, 'rb') as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 16384))
            text = f.read().decode('utf-8', 'replace')
    except OSError:
        return '(no log)'
    kept = [l.strip() for l in text.splitlines() if l.strip()][-lines:]
    return ' | '.join(kept) if kept else '(empty log)'


class Cluster:
    def __init__(self, folder):
        self.dir = os.path.abspath(folder)
        self.conf = os.path.join(self.dir, 'ceph.conf')
        self.pids = os.path.join(self.dir, 'pids')

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run(self, what, args, timeout=30):
        """A ceph tool, bounded in time (without a manager some commands never return)."""
        try:
            done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            raise StartFailed(what, '%s did not return within %d s' % (args[0], timeout))
        if done.returncode != 0:
            raise StartFailed(what, '%s failed: %s' % (' '.join(args[:3]),
                                                        (done.stderr or done.stdout).strip()[-400:]))
        return done.stdout

    def ceph(self, *args, timeout=20):
        return self.run('ceph', ['ceph', '-c', self.conf, '--connect-timeout', '15'] + list(args),
                        timeout=timeout)

    def daemon(self, name, args, log):
        with open(log, 'ab') as out:
            p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        with open(self.pids, 'a') as f:
            f.write('%d %s\n' % (p.pid, name))
        return p

    def wait(self, name, process, log, ready, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise StartFailed(name, 'exited with code %d' % process.returncode, log)
            try:
                if ready():
                    return
            except StartFailed:
                pass
            time.sleep(0.25)
        raise StartFailed(name, 'not ready after %d s' % seconds, log)

    def write_conf(self, mon_v2, mon_v1, rgw_port):
        d = self.dir
        self.rgw_port = rgw_port
        conf = f"""[global]
fsid = {self.fsid}
mon_host = [v2:127.0.0.1:{mon_v2},v1:127.0.0.1:{mon_v1}]
public_network = 127.0.0.1/32
cluster_network = 127.0.0.1/32
public_addr = 127.0.0.1
cluster_addr = 127.0.0.1
ms_bind_ipv6 = false
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
osd_crush_chooseleaf_type = 0
mon_allow_pool_size_one = true
mon_warn_on_pool_no_redundancy = false
mon_data_avail_warn = 1
mon_data_avail_crit = 1
run_dir = {d}/run
admin_socket = {d}/run/$name.asok
log_file = {d}/log/$name.log
crash_dir = {d}/crash
tmp_dir = {d}/tmp
keyring = {d}/$name.keyring
mon_data = {d}/mon/$name
osd_data = {d}/osd/$name

[osd]
osd_objectstore = bluestore
bluestore_block_create = true
bluestore_block_size = 10737418240
osd_max_object_name_len = 256
osd_max_object_namespace_len = 64

[client.rgw.a]
rgw_frontends = beast endpoint=127.0.0.1:{rgw_port}
ms_mon_client_mode = crc
rgw_data = {d}/rgw
debug_rgw = 1
"""
        with open(self.conf, 'w') as f:
            f.write(conf)

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        for sub in ('run', 'log', 'crash', 'tmp', 'mon', 'osd', 'rgw'):
            os.makedirs(self.path(sub), exist_ok=True)
        self.fsid = str(uuid.uuid4())
        mon_v2, mon_v1, rgw_port = free_ports(3)
        self.write_conf(mon_v2, mon_v1, rgw_port)
        log = self.path('log')

        self.run('ceph-mon', ['ceph-authtool', '--create-keyring', self.path('mon.a.keyring'), '--gen-key',
                              '-n', 'mon.', '--cap', 'mon', 'allow *'])
        self.run('ceph-mon', ['monmaptool', '--create', '--fsid', self.fsid, '--addv', 'a',
                              '[v2:127.0.0.1:%d,v1:127.0.0.1:%d]' % (mon_v2, mon_v1), self.path('monmap')])
        self.run('ceph-mon', ['ceph-mon', '-c', self.conf, '--mkfs', '-i', 'a', '--monmap', self.path('monmap'),
                              '--keyring', self.path('mon.a.keyring')])
        mon_log = os.path.join(log, 'mon.a.log')
        mon = self.daemon('ceph-mon', ['ceph-mon', '-c', self.conf, '-i', 'a', '-f'],
                          os.path.join(log, 'mon.a.out'))
        self.wait('ceph-mon', mon, mon_log, lambda: self.ceph('mon', 'stat', timeout=10), 30)

        osd_uuid = str(uuid.uuid4())
        osd_id = self.ceph('osd', 'new', osd_uuid).strip()
        os.makedirs(self.path('osd', 'osd.' + osd_id), exist_ok=True)
        osd_log = os.path.join(log, 'osd.%s.log' % osd_id)
        try:
            self.run('ceph-osd', ['ceph-osd', '-c', self.conf, '-i', osd_id, '--mkfs', '--osd-uuid', osd_uuid],
                     timeout=90)
        except StartFailed as e:
            raise StartFailed('ceph-osd', e.reason, osd_log)
        osd = self.daemon('ceph-osd', ['ceph-osd', '-c', self.conf, '-i', osd_id, '-f'],
                          os.path.join(log, 'osd.%s.out' % osd_id))

        def osd_up():
            dump = json.loads(self.ceph('osd', 'dump', '--format', 'json', timeout=10))
            return any(o.get('up') == 1 for o in dump.get('osds', []))
        self.wait('ceph-osd', osd, osd_log, osd_up, 90)

        rgw_log = os.path.join(log, 'client.rgw.a.log')
        rgw = self.daemon('radosgw', ['radosgw', '-c', self.conf, '-n', 'client.rgw.a', '-f'],
                          os.path.join(log, 'client.rgw.a.out'))
        endpoint = 'http://127.0.0.1:%d' % rgw_port

        def rgw_answers():
            try:
                urllib.request.urlopen(endpoint + '/', timeout=2).read()
            except urllib.error.HTTPError:
                return True  # any HTTP answer: it is serving
            except OSError:
                return False
            return True
        self.wait('radosgw', rgw, rgw_log, rgw_answers, 120)

        try:
            user = json.loads(self.run('radosgw-admin', ['radosgw-admin', '-c', self.conf, '-n', 'client.rgw.a',
                                                         'user', 'create', '--uid', USER,
                                                         '--display-name', 'Skerriwind tests'], timeout=60))
        except StartFailed as e:
            raise StartFailed('radosgw-admin', e.reason, rgw_log)
        keys = user['keys'][0]
        with open(self.path('rgw.env'), 'w') as f:
            f.write('endpoint=%s\naccess_key=%s\nsecret_key=%s\nlog=%s\n' %
                    (endpoint, keys['access_key'], keys['secret_key'], rgw_log))
        return endpoint

    def stop(self):
        try:
            with open(self.pids) as f:
                entries = [line.split() for line in f if line.strip()]
        except FileNotFoundError:
            return
        pids = [int(e[0]) for e in entries]
        for pid in reversed(pids):  # radosgw first, the monitor last
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        for pid in pids:
            while time.monotonic() < deadline and alive(pid):
                time.sleep(0.1)
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        os.remove(self.pids)


def alive(pid):
    try:
        waited, _ = os.waitpid(pid, os.WNOHANG)
        if waited == pid:
            return False
    except ChildProcessError:
        pass
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie of another parent counts as ended.
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().split(') ', 1)[1][0] != 'Z'
    except OSError:
        return False


def running(cluster):
    """The endpoint of a healthy cluster in the folder, or None."""
    try:
        with open(cluster.pids) as f:
            pids = [int(line.split()[0]) for line in f if line.strip()]
        with open(cluster.path('rgw.env')) as f:
            endpoint = dict(l.strip().split('=', 1) for l in f if '=' in l)['endpoint']
    except (OSError, KeyError, ValueError):
        return None
    if len(pids) != 3 or not all(alive(p) for p in pids):
        return None
    try:
        urllib.request.urlopen(endpoint + '/', timeout=5).read()
    except urllib.error.HTTPError:
        pass
    except OSError:
        return None
    return endpoint


def main():
    args = sys.argv[1:]
    if not (len(args) == 2 and args[0] in ('start', 'stop')) and args[:1] + args[2:] != ['stop', '--unless-kept']:
        sys.exit('usage: rgw.py start DIR | rgw.py stop DIR [--unless-kept]')
    cluster = Cluster(args[1])
    if args[0] == 'stop':
        if '--unless-kept' in args and os.environ.get('SK_RGW_KEEP'):
            return
        cluster.stop()
        return
    endpoint = running(cluster)
    if endpoint:
        print('RGW on %s (already running)' % endpoint)
        return
    cluster.stop()  # leftovers of an earlier run in the same folder
    if os.path.isdir(cluster.dir):
        subprocess.run(['rm', '-rf', cluster.dir])
    started = time.monotonic()
    try:
        endpoint = cluster.start()
    except StartFailed as e:
        line = 'the RGW cluster did not start: %s %s' % (e.daemon, e.reason)
        if e.log:
            # The daemon's own log, and what it printed before it had one.
            for path in (e.log, os.path.splitext(e.log)[0] + '.out'):
                if os.path.isfile(path) and os.path.getsize(path) > 0:
                    line += '; last lines of %s: %s' % (path, tail(path))
        cluster.stop()
        with open(cluster.path('failed'), 'w') as f:
            f.write(line + '\n')
        print(line, file=sys.stderr)
        sys.exit(1)
    print('RGW on %s (started in %.1f s)' % (endpoint, time.monotonic() - started))


if __name__ == '__main__':
    main()

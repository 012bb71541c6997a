"""orvane-host with its dashboard, as a child process on free loopback ports,
for the dashboard's access and browser tests."""

import fcntl
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def port_is_free(port, kind):
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def handed_out_range():
    low, high = 32768, 60999
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        pass
    if low >= 21000:
        return 20000, low
    if high <= 64000:
        return high + 1, 65536
    return 0, 0


def free_port(kind=socket.SOCK_STREAM):
    """A free loopback port for the host to bind: from below the kernel's
    ephemeral range, where no client socket of a busy suite can take it first,
    and from the counter the e2e tests' HostProcess shares in the same locked
    file, so no two test programs are handed the same port."""
    first, end = handed_out_range()
    if end - first >= 1000:
        try:
            fd = os.open("/tmp/orvane-test-ports", os.O_RDWR | os.O_CREAT, 0o666)
        except OSError:
            fd = -1
        if fd >= 0:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)
                text = os.pread(fd, 15, 0).decode(errors="replace").strip()
                following = int(text) if text.isdigit() else 0
                if not first <= following < end:
                    following = first + os.getpid() % (end - first)
                port = 0
                for _ in range(end - first):
                    if port_is_free(following, kind):
                        port = following
                    following = following + 1 if following + 1 < end else first
                    if port:
                        break
                os.ftruncate(fd, 0)
                os.pwrite(fd, f"{following}\n".encode(), 0)
                if port:
                    return port
            finally:
                os.close(fd)  # closing drops the lock
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DashboardHost:
    def __init__(self, program, port=None, expect_dashboard=True, extra_args=()):
        self.root = tempfile.mkdtemp(prefix="orvane-dashboard-")
        self.port = port or free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "HOME"}
        env.update(XDG_DATA_HOME=f"{self.root}/data", XDG_STATE_HOME=f"{self.root}/state",
                   XDG_CONFIG_HOME=f"{self.root}/config", HOME=self.root)
        self.env = env
        self.program = program
        self.stderr = open(f"{self.root}/stderr.txt", "wb")
        self.process = subprocess.Popen(
            [program, "--control-port", str(free_port()), "--media-port", str(free_port(socket.SOCK_DGRAM)),
             "--punch-port", str(free_port(socket.SOCK_DGRAM)), "--listen-address", "127.0.0.1",
             "--no-advertise", "--dashboard-port", str(self.port), *extra_args],
            stdout=subprocess.PIPE, stderr=self.stderr, env=env)
        self.lines = []
        self.login_url = None
        if expect_dashboard:
            self.login_url = self.wait_for_line(r"^控制台: (http://\S+)$", 90).group(1)
        self.wait_for_line(r"^状态: 就绪 · 等待连接$", 90)
        self.base = f"http://127.0.0.1:{self.port}"

    def wait_for_line(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        expression = re.compile(pattern)
        for line in self.lines:
            match = expression.match(line)
            if match:
                return match
        buffer = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.2)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                raw, buffer = buffer.split(b"\n", 1)
                line = raw.decode("utf-8", "replace")
                self.lines.append(line)
                match = expression.match(line)
                if match:
                    return match
        raise AssertionError(f"no line matching {pattern!r}; stderr: {self.error_output()[-2000:]}")

    def error_output(self):
        with open(f"{self.root}/stderr.txt", "rb") as f:
            return f.read().decode("utf-8", "replace")

    def host_log(self):
        path = f"{self.root}/state/OrvaneHost/host.log"
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, text, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.host_log():
                return True
            time.sleep(0.05)
        return False

    def new_login_url(self):
        """A new one-time login link from the running host, as a user gets one
        on the terminal."""
        result = subprocess.run([self.program, "--dashboard-link", "--dashboard-port", str(self.port)],
                                env=self.env, capture_output=True, timeout=10)
        match = re.match(r"^控制台: (http://\S+)\n$", result.stdout.decode())
        assert result.returncode == 0 and match, (result.returncode, result.stdout, result.stderr)
        return match.group(1)

    def cookie(self):
        """Logs in like a browser with a new link and returns the session
        cookie's header value."""
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        opener = urllib.request.build_opener(NoRedirect)
        try:
            opener.open(self.new_login_url(), timeout=5)
        except urllib.error.HTTPError as answer:
            assert answer.code == 303, answer.code
            return answer.headers["Set-Cookie"].split(";")[0]
        raise AssertionError("the login did not answer 303")

    def action(self, cookie, body):
        request = urllib.request.Request(
            f"{self.base}/api/action?page=outside", data=body.encode(), method="POST",
            headers={"Content-Type": "application/json", "Origin": self.base, "Cookie": cookie})
        with urllib.request.urlopen(request, timeout=5) as answer:
            assert answer.status == 202, answer.status

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        return self.process.returncode

    def cleanup(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)

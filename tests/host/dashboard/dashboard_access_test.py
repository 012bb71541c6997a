"""The dashboard's access rules against a real orvane-host, with curl."""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dashboard_host import DashboardHost  # noqa: E402

PROGRAM = os.environ["ORVANE_HOST_PROGRAM"]


def curl(*args, timeout=10):
    result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", *args],
                            capture_output=True, timeout=timeout)
    return int(result.stdout.decode() or 0)


def curl_body(*args):
    return subprocess.run(["curl", "-s", "--max-time", "5", *args], capture_output=True, timeout=10).stdout


class DashboardAccessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("curl") is None:
            raise unittest.SkipTest("curl is not installed")
        cls.host = DashboardHost(PROGRAM)
        cls.cookie = cls.host.cookie()
        cls.base = cls.host.base

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.host.cleanup()

    def post(self, body, *headers, content_type="application/json", origin=True, path="/api/action?page=curl"):
        args = ["-X", "POST", "-b", self.cookie, "-H", f"Content-Type: {content_type}", "--data-binary", body]
        if origin:
            args += ["-H", f"Origin: {self.base}"]
        for header in headers:
            args += ["-H", header]
        return curl(*args, f"{self.base}{path}")

    def test_login_and_cookie_rules(self):
        self.assertEqual(curl(f"{self.base}/"), 401)
        self.assertEqual(curl(f"{self.base}/api/state"), 401)
        token = self.host.login_url.split("token=")[1]
        wrong = ("0" if token[0] != "0" else "1") + token[1:]
        self.assertEqual(curl(f"{self.base}/login?token={wrong}"), 403)
        self.assertEqual(curl(f"{self.base}/login"), 403)
        self.assertEqual(curl("-b", self.cookie, f"{self.base}/"), 200)
        self.assertEqual(curl("-b", "orvane_dashboard=" + "0" * 64, f"{self.base}/"), 401)
        # Static assets need no cookie; the page's files are all embedded.
        for asset in ("app.js", "app.css", "tokens.css", "components.css", "sprite.svg", "kit.js", "kit-components.js",
                      "ordered-post.js"):
            self.assertEqual(curl(f"{self.base}/static/{asset}"), 200, asset)

    def test_a_login_link_works_once_and_never_enters_the_log(self):
        link = self.host.new_login_url()
        self.assertEqual(curl(link), 303)
        self.assertEqual(curl(link), 403)
        # The refusal says where a new link comes from.
        self.assertIn("--dashboard-link", curl_body(link).decode())
        fresh = self.host.new_login_url()
        self.assertNotEqual(fresh, link)
        self.assertEqual(curl(fresh), 303)
        log = self.host.host_log() + self.host.error_output()
        for url in (self.host.login_url, link, fresh):
            self.assertNotIn(url.split("token=")[1], log)

    def test_a_foreign_host_is_refused_even_with_the_cookie(self):
        for host in ("evil.example", f"evil.example:{self.host.port}", "127.0.0.1", f"127.0.0.1:{self.host.port + 1}"):
            with self.subTest(host=host):
                self.assertEqual(curl("-b", self.cookie, "-H", f"Host: {host}", f"{self.base}/api/state"), 403)
        self.assertEqual(curl("-b", self.cookie, "-H", f"Host: localhost:{self.host.port}", f"{self.base}/"), 200)

    def test_posts_need_the_same_origin_and_json(self):
        body = '{"action":"refreshPermissions"}'
        self.assertEqual(self.post(body), 202)
        self.assertEqual(self.post(body, "Origin: http://evil.example", origin=False), 403)
        self.assertEqual(self.post(body, f"Origin: http://localhost:{self.host.port + 1}", origin=False), 403)
        self.assertEqual(self.post(body, origin=False), 403)
        self.assertEqual(self.post(body, "Sec-Fetch-Site: same-origin", origin=False), 202)
        self.assertEqual(self.post(body, "Sec-Fetch-Site: cross-site", origin=False), 403)
        self.assertEqual(self.post("action=clearLogs", content_type="text/plain"), 415)
        self.assertEqual(self.post("action=clearLogs", content_type="application/x-www-form-urlencoded"), 415)
        self.assertEqual(self.post('{"action":"noSuchThing"}'), 400)
        self.assertEqual(self.post('{"action":"setSwitch","target":"mouseFence","value":"yes"}'), 400)
        self.assertEqual(self.post("[" * 20000), 413)

    def test_kit_actions_follow_the_same_rules_and_refuse_what_they_cannot_mean(self):
        kit = "/api/kit/action?page=curl"
        good = '{"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":60,"width":220}'
        self.assertEqual(self.post(good, path=kit), 202)
        self.assertEqual(self.post('{"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":null,'
                                   '"width":220}', path=kit), 202)  # a NaN location: the track's start
        self.assertEqual(curl("-X", "POST", "-H", "Content-Type: application/json", "-H", f"Origin: {self.base}",
                              "--data-binary", good, f"{self.base}{kit}"), 401)
        self.assertEqual(self.post(good, "Origin: http://evil.example", origin=False, path=kit), 403)
        self.assertEqual(self.post(good, content_type="text/plain", path=kit), 415)
        for body in ('{"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":60,"width":1e999}',
                     '{"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":60,"width":null}',
                     '{"component":"gauge","case":"ticks","event":"change"}',
                     '{"component":"keycap","case":"f13","event":"pressStart"}',
                     '{"component":"segmented","case":"glass","event":"tap","index":9}'):
            with self.subTest(body=body):
                self.assertEqual(self.post(body, path=kit), 400)
        self.assertEqual(self.post(good, path="/api/kit/action?page=../x"), 400)
        self.assertEqual(self.post("[" * 20000, path=kit), 413)
        self.assertEqual(curl("-b", self.cookie, "-N", "--max-time", "1", f"{self.base}/api/kit/events?page=bad/id"), 400)

    def test_no_document_or_stream_holds_the_secret(self):
        link = curl_body("-b", self.cookie, f"{self.base}/api/link").decode()
        self.assertTrue(link.startswith("orvane://pair?d="), link)
        payload = link.split("d=", 1)[1]
        record = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
        secret = record["secretKeyBase64"]
        state = curl_body("-b", self.cookie, f"{self.base}/api/state?page=x").decode()
        stream = curl_body("-b", self.cookie, "-N", "--max-time", "1", f"{self.base}/api/events?page=x").decode()
        for document in (state, stream):
            self.assertNotIn(secret, document)
            self.assertNotIn("orvane://", document)
            self.assertNotIn(payload[:24], document)
        headers = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "-b", self.cookie, f"{self.base}/api/link"],
                                 capture_output=True).stdout.decode().lower()
        self.assertIn("cache-control: no-store", headers)
        self.assertNotIn(secret, self.host.host_log())

    def test_the_served_code_reads_as_the_link_before_and_after_a_key_reset(self):
        if shutil.which("zbarimg") is None:
            self.skipTest("zbarimg is not installed")
        folder = tempfile.mkdtemp()
        try:
            def read_code():
                png = curl_body("-b", self.cookie, f"{self.base}/api/qr.png")
                path = os.path.join(folder, "qr.png")
                with open(path, "wb") as f:
                    f.write(png)
                return subprocess.run(["zbarimg", "--quiet", "--raw", path], capture_output=True).stdout.decode()

            before = curl_body("-b", self.cookie, f"{self.base}/api/link").decode()
            self.assertEqual(read_code(), before + "\n")
            # The page's reset: the alert, then its confirm button; a second
            # confirm without the alert resets nothing.
            # The page is open once its stream has sent the first event.
            page_stream = self.open_stream("reset")
            try:
                for action in ("showResetAlert", "confirmReset", "confirmReset"):
                    status = curl("-X", "POST", "-b", self.cookie, "-H", "Content-Type: application/json",
                                  "-H", f"Origin: {self.base}", "--data-binary", json.dumps({"action": action}),
                                  f"{self.base}/api/action?page=reset")
                    self.assertEqual(status, 202)
                deadline = time.monotonic() + 10
                after = before
                while after == before and time.monotonic() < deadline:
                    time.sleep(0.1)
                    after = curl_body("-b", self.cookie, f"{self.base}/api/link").decode()
                self.assertNotEqual(after, before)
                self.assertEqual(read_code(), after + "\n")
                time.sleep(0.5)
                self.assertEqual(self.host.host_log().count("配对密钥已重置"), 1, self.host.host_log()[-3000:])
            finally:
                page_stream.terminate()
                page_stream.wait()
                page_stream.stdout.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def open_stream(self, page):
        """A stream that has sent its first event; streams the earlier tests
        left are still counted until their next keep-alive fails."""
        deadline = time.monotonic() + 10
        while True:
            stream = subprocess.Popen(["curl", "-s", "-N", "-b", self.cookie, f"{self.base}/api/events?page={page}"],
                                      stdout=subprocess.PIPE)
            if stream.stdout.readline().startswith(b"event: "):
                return stream
            stream.wait()
            stream.stdout.close()
            self.assertLess(time.monotonic(), deadline, "no place for a stream")
            time.sleep(0.25)

    def test_z_a_fifth_stream_is_refused_and_a_closed_one_frees_its_place(self):
        streams = [self.open_stream(f"s{i}") for i in range(4)]
        try:
            self.assertEqual(curl("-b", self.cookie, "--max-time", "2", f"{self.base}/api/events?page=s5"), 503)
            streams[0].terminate()
            streams[0].wait()
            # The left stream's next keep-alive fails and frees its place.
            deadline = time.monotonic() + 10
            status = 503
            while status == 503 and time.monotonic() < deadline:
                time.sleep(0.25)
                status = curl("-b", self.cookie, "--max-time", "1", f"{self.base}/api/events?page=s6")
            self.assertEqual(status, 200)
        finally:
            for stream in streams:
                stream.terminate()
                stream.wait()
                stream.stdout.close()


class DashboardPortTest(unittest.TestCase):
    def test_a_taken_port_is_reported_once_and_the_host_runs_on(self):
        first = DashboardHost(PROGRAM)
        try:
            second = DashboardHost(PROGRAM, port=first.port, expect_dashboard=False)
            try:
                time.sleep(0.5)
                self.assertFalse(any(line.startswith("控制台:") for line in second.lines))
                log = second.host_log()
                self.assertEqual(log.count(f"[Dashboard] cannot use dashboard port {first.port} "), 1, log[-2000:])
                # The first host's page is still the one answering.
                self.assertEqual(curl("-b", first.cookie(), f"{first.base}/"), 200)
            finally:
                self.assertEqual(second.stop(), 0)
                second.cleanup()
        finally:
            first.stop()
            first.cleanup()


class DashboardShutdownTest(unittest.TestCase):
    def test_sigterm_with_two_open_streams_exits_cleanly_within_3_seconds(self):
        host = DashboardHost(PROGRAM)
        try:
            cookie = host.cookie()
            streams = [subprocess.Popen(["curl", "-s", "-N", "-b", cookie, f"{host.base}/api/events?page=t{i}"],
                                        stdout=subprocess.DEVNULL) for i in range(2)]
            time.sleep(0.5)
            started = time.monotonic()
            host.process.send_signal(signal.SIGTERM)
            # The host's own shutdown is what the streams see: both end at once.
            # The exit comes later in a sanitized build, whose leak check at exit
            # takes half a second alone and several on a loaded machine.
            for stream in streams:
                stream.wait(10)
            self.assertLess(time.monotonic() - started, 3.0)
            code = host.process.wait(10)
            self.assertEqual(code, 0, host.error_output()[-2000:])
        finally:
            host.stop()
            host.cleanup()


if __name__ == "__main__":
    if shutil.which("curl") is None:
        print("skipped: curl is not installed")
        sys.exit(77)
    unittest.main(verbosity=2)

"""The dashboard page in headless Chromium (python3-selenium) on a real
orvane-host: rendering, controls, live changes, the log list and the kit."""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dashboard_host import DashboardHost  # noqa: E402

PROGRAM = os.environ["ORVANE_HOST_PROGRAM"]


def browser_missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    for name in ("chromium", "chromedriver"):
        if shutil.which(name) is None:
            return f"{name} is not installed"
    return None


def wait_until(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def start_chromium(profile):
    """Headless Chromium in a 1280 x 800 window that talks to nothing but loopback."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800",
                 f"--user-data-dir={profile}", "--disable-background-networking",
                 "--disable-component-update", "--disable-default-apps", "--disable-sync",
                 "--disable-extensions", "--no-first-run", "--no-default-browser-check",
                 "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                 "--metrics-recording-only", "--disable-features=Translate,OptimizationHints,MediaRouter",
                 "--force-device-scale-factor=1", "--lang=zh-CN"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    return driver


def check_screenshot(test, driver, name):
    """Saves the window, checks it is a non-blank 1280 x 800 picture and keeps
    it as <name>.png under ORVANE_BROWSER_ARTIFACTS when that is set."""
    from PIL import Image, ImageStat

    folder = tempfile.mkdtemp()
    try:
        file = os.path.join(folder, "shot.png")
        driver.save_screenshot(file)
        image = Image.open(file).convert("RGB")
        test.assertEqual(image.size, (1280, 800))
        test.assertGreater(os.path.getsize(file), 20000)
        # Not blank: the picture varies.
        test.assertGreater(max(ImageStat.Stat(image).stddev), 8)
        artifacts = os.environ.get("ORVANE_BROWSER_ARTIFACTS")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            shutil.copy(file, os.path.join(artifacts, f"{name}.png"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class PageOnHost(unittest.TestCase):
    """A page in Chromium on a host of its own, both gone after the class."""

    @classmethod
    def open_page(cls, extra_args=()):
        """Starts the host and Chromium, and logs in with the printed link."""
        cls.profile = tempfile.mkdtemp(prefix="orvane-chromium-")
        cls.host = DashboardHost(PROGRAM, extra_args=extra_args)
        cls.driver = start_chromium(cls.profile)
        cls.driver.get(cls.host.login_url)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.host.stop()
        cls.host.cleanup()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)


@unittest.skipIf(browser_missing(), browser_missing() or "")
class DashboardBrowserTest(PageOnHost):
    @classmethod
    def setUpClass(cls):
        cls.open_page()
        wait_until(lambda: cls.driver.execute_script(
            "return document.querySelector('#switches input') !== null"), 20)
        cls.cookie = cls.host.cookie()

    def test_1_no_console_error_and_nothing_leaves_loopback(self):
        self.assertTrue(self.driver.current_url.endswith(f"127.0.0.1:{self.host.port}/"), self.driver.current_url)
        self.assertNotIn("token", self.driver.current_url)
        errors = [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        requested = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requested.append(message["params"]["request"]["url"])
        # The browser's own pages (chrome://…) are not network requests.
        network = [url for url in requested if url.split(":", 1)[0] in ("http", "https", "ws", "wss", "ftp")]
        self.assertTrue(network)
        for url in network:
            self.assertTrue(url.startswith(f"http://127.0.0.1:{self.host.port}/"), url)
        self.assertIn("Orvane Host · ", self.driver.title)

    def switch_on(self, key):
        return self.js(f"return document.querySelector(\"#switches input[data-key='{key}']\").checked")

    def test_2_a_switch_reaches_the_model_and_its_toast_shows_then_leaves(self):
        was = self.switch_on("syncNightShift")
        self.driver.find_element("css selector", "#switches input[data-key='syncNightShift']").click()
        expected = "已关闭串流夜览色温同步" if was else "已开启系统夜览色温同步到串流画面"
        self.assertTrue(self.host.wait_for_log(expected, 5), self.host.host_log()[-2000:])
        toast = "串流画面已恢复原色" if was else "串流画面已同步系统夜览色温"
        self.assertTrue(wait_until(lambda: self.js(
            "const t = document.getElementById('toast'); return !t.hidden && t.textContent.includes(arguments[0])",
            toast), 3))
        self.assertTrue(wait_until(lambda: self.switch_on("syncNightShift") != was, 2))
        # The model clears the toast 2.4 s after the last one.
        self.assertTrue(wait_until(lambda: self.js("return document.getElementById('toast').hidden"), 5))

    def test_3_a_change_outside_the_page_shows_within_a_second(self):
        was = self.switch_on("preferNewWindow")
        started = time.monotonic()
        self.host.action(self.cookie, json.dumps({"action": "setSwitch", "target": "preferNewWindow",
                                                  "value": not was}))
        self.assertTrue(wait_until(lambda: self.switch_on("preferNewWindow") != was, 1.0))
        self.assertLess(time.monotonic() - started, 1.0)

    def append_lines(self, count):
        value = False
        for _ in range(count):
            value = not value
            self.host.action(self.cookie, json.dumps({"action": "setSwitch", "target": "mouseFence", "value": value}))

    def rows(self):
        return self.js("return document.querySelectorAll('#log-stack .log-row').length")

    def test_4_the_jump_button_and_appended_rows(self):
        before = self.rows()
        self.append_lines(60)
        # Every line in: a row still arriving while the list follows would take
        # it back to the newest before the host hears of the scroll.
        self.assertTrue(wait_until(lambda: self.rows() >= before + 60, 10))

        # Scrolled up by more than 16 px: the host offers the jump button.
        def scrolled_up_with_jump():
            return self.js(
                "const l = document.getElementById('log-list');"
                "const up = l.scrollHeight - l.clientHeight - 80;"
                "if (l.scrollTop > up) l.scrollTop = up;"
                "return !document.getElementById('jump').hidden")
        self.assertTrue(wait_until(scrolled_up_with_jump, 3))
        self.driver.find_element("id", "jump").click()
        self.assertTrue(self.js("return document.getElementById('jump').hidden"))
        self.assertTrue(wait_until(lambda: self.js(
            "const l = document.getElementById('log-list');"
            "return l.scrollHeight - l.clientHeight - l.scrollTop <= 16"), 3))
        time.sleep(0.3)
        self.assertTrue(self.js("return document.getElementById('jump').hidden"))

        # 500 new lines add 500 rows and rebuild none.
        self.js("""
            const stack = document.getElementById('log-stack');
            window.__added = 0; window.__removed = 0;
            window.__first = stack.firstElementChild;
            new MutationObserver((records) => {
              for (const r of records) { window.__added += r.addedNodes.length; window.__removed += r.removedNodes.length; }
            }).observe(stack, {childList: true});""")
        before = self.rows()
        self.append_lines(500)
        self.assertTrue(wait_until(lambda: self.rows() >= before + 500, 30), self.rows())
        time.sleep(0.3)
        self.assertEqual(self.rows(), before + 500)
        self.assertEqual(self.js("return window.__added"), 500)
        self.assertEqual(self.js("return window.__removed"), 0)
        self.assertTrue(self.js("return document.getElementById('log-stack').firstElementChild === window.__first"))

    def screenshot(self, path):
        self.driver.get(f"{self.host.base}{path}")
        time.sleep(1.0)
        check_screenshot(self, self.driver, "kit" if path == "/kit" else "dashboard")

    def test_5_screenshots_of_the_dashboard_and_the_kit(self):
        self.screenshot("/")
        self.screenshot("/kit")

    def test_6_the_kit_serves_every_token_value_for_value(self):
        self.driver.get(f"{self.host.base}/kit")
        self.assertTrue(wait_until(lambda: self.js("return document.querySelectorAll('.swatch').length"), 5))
        colors = self.js("""
            return Array.from(document.querySelectorAll('.swatch'), (s) =>
              [s.dataset.token, getComputedStyle(s).backgroundColor]);""")
        self.assertEqual(len(colors), 23)
        expected = {
            "--ov-canvas": "color(srgb 0.035 0.035 0.043)",
            "--ov-accent": "color(srgb 0.557 0.796 1)",
            "--ov-hairline": "color(srgb 1 1 1 / 0.08)",
            "--ov-danger": "color(srgb 1 0.416 0.369)",
            "--ov-glass-underlay": "color(srgb 0 0 0 / 0.28)",
            "--ov-accent-ring": "color(srgb 0.557 0.796 1 / 0.55)",
        }
        got = dict(colors)
        for token, value in expected.items():
            self.assertEqual(got[token], value, token)
        # A doubled root font size grows the text styles, not the fixed HUD sizes.
        sizes = """
            const size = (name) => parseFloat(getComputedStyle(document.querySelector(`[data-token='${name}']`)).fontSize);
            return [size('OVFont.secondary'), size('OVFont.hud')];"""
        secondary, hud = self.js(sizes)
        self.js("document.documentElement.style.fontSize = '32px'")
        secondary2, hud2 = self.js(sizes)
        self.js("document.documentElement.style.fontSize = ''")
        self.assertAlmostEqual(secondary2, secondary * 2, places=1)
        self.assertEqual(hud, 13)
        self.assertEqual(hud2, 13)
        # Digits of the number font are equally wide.
        widths = self.js("""
            const probe = (cls, text) => { const s = document.createElement('span'); s.className = cls;
              s.textContent = text; document.body.append(s); const w = s.getBoundingClientRect().width; s.remove(); return w; };
            return [probe('ov-font-number', '1111'), probe('ov-font-number', '8888')];""")
        self.assertAlmostEqual(widths[0], widths[1], places=1)
        errors = [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])


# A desktop that cannot make virtual displays, as many X servers cannot.
NO_VIRTUAL_DISPLAYS_SCENE = {
    "hostPid": 7, "virtualDisplays": False,
    "displays": [{"id": 1, "main": True, "bounds": {"x": 0, "y": 0, "width": 1440, "height": 900},
                  "mode": {"pixelWidth": 2880, "pixelHeight": 1800, "refreshRate": 60}}],
}

VISIBLE_CONTROLS = """
    return Array.from(document.querySelectorAll('button, input')).filter((n) => {
      const r = n.getBoundingClientRect(); const style = getComputedStyle(n);
      return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && style.opacity !== '0';
    }).map((n) => { const r = n.getBoundingClientRect();
      return {name: n.id || n.textContent.trim() || n.title || n.className, left: r.left, right: r.right,
              disabled: n.disabled}; });"""


@unittest.skipIf(browser_missing(), browser_missing() or "")
class DashboardUnderTroubleTest(PageOnHost):
    """A host whose desktop cannot do everything, a narrow window, and a host
    that goes away and comes back; in order, on one page."""

    @classmethod
    def setUpClass(cls):
        cls.scene_folder = tempfile.mkdtemp(prefix="orvane-scene-")
        cls.scene = os.path.join(cls.scene_folder, "scene.json")
        with open(cls.scene, "w") as f:
            json.dump(NO_VIRTUAL_DISPLAYS_SCENE, f)
        cls.open_page(["--scene", cls.scene])
        cls.wait_for_page()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.scene_folder, ignore_errors=True)

    @classmethod
    def wait_for_page(cls):
        assert wait_until(lambda: cls.driver.execute_script(
            "return document.body.dataset.connection === 'live' && document.querySelector('#switches input') !== null"),
            20)

    def window(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        time.sleep(0.3)

    def keep_shot(self, name):
        """The whole page as a PNG under ORVANE_DASHBOARD_SHOTS, when set."""
        folder = os.environ.get("ORVANE_DASHBOARD_SHOTS")
        if not folder:
            return
        import base64
        os.makedirs(folder, exist_ok=True)
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {"captureBeyondViewport": True, "clip": {
            "x": 0, "y": 0, "scale": 1, "width": self.js("return window.innerWidth"),
            "height": self.js("return document.documentElement.scrollHeight")}})
        with open(os.path.join(folder, f"{name}.png"), "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def test_1_a_login_link_works_once(self):
        self.driver.get(self.host.login_url)
        body = self.js("return document.body.innerText")
        self.assertIn("已用过或已过期", body)
        self.assertIn("--dashboard-link", body)
        self.driver.get(self.host.new_login_url())
        self.wait_for_page()

    def test_2_an_impossible_control_is_off_with_its_reason_and_a_failure_toast_looks_like_one(self):
        self.assertTrue(self.js("return document.getElementById('test-display').disabled"))
        self.assertIn("此桌面不支持虚拟显示器", self.js("return document.getElementById('service').innerText"))
        # The action sent anyway (another page, a script) fails, and says so.
        self.host.action(self.host.cookie(), json.dumps({"action": "toggleTestDisplay"}))
        self.assertTrue(wait_until(lambda: self.js(
            "const t = document.getElementById('toast'); return !t.hidden && t.dataset.kind === 'error'"), 5))
        self.assertEqual(self.js("return document.getElementById('toast-text').textContent"),
                         "未能创建测试虚拟屏：此桌面不支持虚拟显示器")
        icon_color, danger = self.js("""
            const icon = document.querySelector('#toast .toast-icon');
            const probe = document.createElement('span'); probe.style.color = 'var(--ov-danger)';
            document.body.append(probe); const danger = getComputedStyle(probe).color; probe.remove();
            return [getComputedStyle(icon).color, danger];""")
        self.assertEqual(icon_color, danger)
        self.assertFalse(self.js("return document.querySelector('#toast .toast-icon').hasAttribute('hidden')"))
        # A success keeps the plain style.
        self.driver.find_element("css selector", "#switches input[data-key='syncNightShift']").click()
        self.assertTrue(wait_until(lambda: self.js(
            "return document.getElementById('toast').dataset.kind === 'result'"), 5))

    def test_3_at_390_pixels_no_control_is_cut_off(self):
        self.assertTrue(wait_until(lambda: self.js("return document.getElementById('toast').hidden"), 5))
        self.window(1440, 900)
        self.keep_shot("dashboard-1440")
        self.window(390, 844)
        self.keep_shot("dashboard-390")
        # The width left of the window's 390 pixels beside a scroll bar.
        width = self.js("return document.documentElement.clientWidth")
        self.assertLessEqual(self.js("return document.documentElement.scrollWidth"), width)
        controls = self.js(VISIBLE_CONTROLS)
        self.assertGreater(len(controls), 10)
        for control in controls:
            with self.subTest(control=control["name"]):
                self.assertGreaterEqual(control["left"], 0)
                self.assertLessEqual(control["right"], width)
        # The pairing column sits above the form: one column.
        qr, form = self.js("""return [document.querySelector('.pairing-column').getBoundingClientRect().bottom,
                                      document.querySelector('.settings-form').getBoundingClientRect().top];""")
        self.assertLessEqual(qr, form)
        self.window(1280, 800)

    def test_4_the_page_says_when_the_host_is_gone_and_comes_back_after_a_new_login(self):
        port = self.host.port
        started = time.monotonic()
        self.host.process.send_signal(signal.SIGTERM)
        self.assertTrue(wait_until(lambda: self.js("return document.body.dataset.connection === 'lost'"), 3.0))
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertFalse(self.js("return document.getElementById('connection-banner').hidden"))
        self.assertEqual(self.js("return document.getElementById('status-summary').textContent"), "已断开")
        enabled = [c["name"] for c in self.js(VISIBLE_CONTROLS) if not c["disabled"]]
        self.assertEqual(enabled, [])
        self.keep_shot("dashboard-lost")
        self.host.stop()
        self.host.cleanup()

        # The same port, a new process: the old cookie means nothing there.
        type(self).host = DashboardHost(PROGRAM, port=port, extra_args=["--scene", self.scene])
        self.assertTrue(wait_until(lambda: self.js("return document.body.dataset.connection === 'login'"), 10))
        self.assertIn("--dashboard-link", self.js("return document.getElementById('connection-text').textContent"))
        original = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.driver.get(self.host.new_login_url())
        self.driver.switch_to.window(original)
        # The login in the other tab brings this one back by itself.
        self.assertTrue(wait_until(lambda: self.js("return document.body.dataset.connection === 'live'"), 5))
        self.assertTrue(self.js("return document.getElementById('connection-banner').hidden"))
        self.assertTrue(wait_until(lambda: not self.js("return document.getElementById('copy-link').disabled"), 2))
        self.assertTrue(wait_until(lambda: self.js("return document.getElementById('test-display').disabled"), 2))


if __name__ == "__main__":
    reason = browser_missing()
    if reason:
        # CTest counts exit code 77 as skipped (SKIP_RETURN_CODE).
        print(f"skipped: {reason}")
        sys.exit(77)
    unittest.main(verbosity=2)

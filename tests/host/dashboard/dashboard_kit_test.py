"""The kit page's live components in headless Chromium (python3-selenium) on
a real orvane-host: timed engines on the host, state back on the kit's event
stream, token colours, and a 1280 x 800 view that holds every section."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dashboard_browser_test import PageOnHost, browser_missing, check_screenshot, wait_until  # noqa: E402


@unittest.skipIf(browser_missing(), browser_missing() or "")
class KitBrowserTest(PageOnHost):
    @classmethod
    def setUpClass(cls):
        cls.open_page()
        cls.driver.get(f"{cls.host.base}/kit")
        wait_until(lambda: cls.driver.execute_script("return document.body.dataset.kitLive === 'true'"), 20)

    def find(self, selector):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def fires(self, case):
        return int(self.js(f"return document.querySelector(\"[data-fires='{case}']\").textContent"))

    def test_1_a_held_keycap_repeats_and_stops_on_release_a_tap_fires_once(self):
        from selenium.webdriver.common.action_chains import ActionChains
        # The pause is at least a second, more on a loaded machine: the page
        # notes how long the key really was down.
        self.js("""const key = document.querySelector(".ov-keycap[data-case='repeat']");
                   window.heldFor = {};
                   key.addEventListener("pointerdown", () => { heldFor.down = performance.now(); }, {once: true});
                   key.addEventListener("pointerup", () => { heldFor.up = performance.now(); }, {once: true});""")
        ActionChains(self.driver).click_and_hold(self.find(".ov-keycap[data-case='repeat']")).pause(1.0) \
            .release().perform()
        self.assertTrue(wait_until(lambda: self.js(
            "return document.querySelector(\".ov-keycap[data-case='repeat']\").dataset.pressing === 'false'"), 5))
        time.sleep(0.3)
        held = self.fires("repeat")
        seconds = (self.js("return heldFor.up") - self.js("return heldFor.down")) / 1000
        # One at once, one at 0.34 s and one every 0.072 s after: 11 for a
        # second on an exact clock (0, 0.34, 0.412 … 0.988 s).
        expected = 1 + (int((seconds - 0.34) / 0.072) + 1 if seconds >= 0.34 else 0)
        self.assertGreaterEqual(held, 9)
        self.assertLessEqual(held, max(13, expected + 2))
        time.sleep(0.5)
        self.assertEqual(self.fires("repeat"), held)

        self.find(".ov-keycap[data-case='tap']").click()
        self.assertTrue(wait_until(lambda: self.fires("tap") == 1, 5))
        time.sleep(0.5)
        self.assertEqual(self.fires("tap"), 1)

    def test_2_an_armed_confirm_goes_back_to_its_trigger_after_2_5_seconds(self):
        armed = "return document.querySelector(\".ov-confirm[data-case='idle']\").dataset.armed === 'true'"
        self.find(".ov-confirm[data-case='idle'] .trigger").click()
        start = time.monotonic()
        self.assertTrue(wait_until(lambda: self.js(armed), 5))
        self.assertTrue(wait_until(lambda: not self.js(armed), 6))
        elapsed = time.monotonic() - start
        self.assertGreater(elapsed, 2.2)
        self.assertLess(elapsed, 4.5)
        self.assertTrue(self.find(".ov-confirm[data-case='idle'] .trigger").is_displayed())
        self.assertEqual(self.js("return document.querySelector(\"[data-confirmed='idle']\").textContent"), "0")

    def test_3_dragging_the_slider_to_49_shows_50_with_editing_true_then_false(self):
        from selenium.webdriver.common.action_chains import ActionChains
        track = self.find(".ov-slider[data-case='ticks'] .track")
        width = self.js("return arguments[0].getBoundingClientRect().width", track)
        self.assertEqual(width, 220)
        # From x = 30 to x = 108: 14 + 0.49 × 192 pt is 49 on 0…100.
        ActionChains(self.driver).move_to_element_with_offset(track, 30 - 110, 0).click_and_hold() \
            .move_by_offset(78, 0).release().perform()
        readout = "return document.querySelector(\"[data-readout='ticks']\").dataset"
        # The drag's end follows its last move in a later event, perhaps.
        self.assertTrue(wait_until(lambda: self.js(readout).get("value") == "50", 5))
        self.assertTrue(wait_until(lambda: self.js(readout)["editing"] == "[true,false]", 2), self.js(readout))
        self.assertEqual(self.js(
            "return document.querySelector(\".ov-slider[data-case='ticks'] .tick[data-highlighted='true']\")"
            ".textContent"), "50")

    def test_3b_a_quick_drag_reaches_the_host_in_the_order_it_was_made(self):
        # Down, move and up in one task: their posts leave together, and the
        # host serves requests on several threads.
        readout = "return document.querySelector(\"[data-readout='ticks']\").dataset.value"
        for start in (200, 30, 200):
            self.js("""
                const track = document.querySelector(".ov-slider[data-case='ticks'] .track");
                const box = track.getBoundingClientRect();
                const at = (type, x) => track.dispatchEvent(new PointerEvent(type, {
                  bubbles: true, pointerId: 7, clientX: box.left + x, clientY: box.top + box.height / 2}));
                at("pointerdown", arguments[0]);
                at("pointermove", 160);
                at("pointermove", 108);
                at("pointerup", 108);""", start)
            self.assertTrue(wait_until(lambda: self.js(readout) == "50" and self.js(
                "return document.querySelector(\".ov-slider[data-case='ticks']\").dataset.dragging") == "false", 5))
            time.sleep(0.3)
            self.assertEqual(self.js(readout), "50")

    def test_4_tapping_the_selected_segment_changes_nothing(self):
        checked = ("return Array.from(document.querySelectorAll(\".ov-segmented[data-case='glass'] .segment\"),"
                   " (s) => s.getAttribute('aria-checked'))")
        self.assertEqual(self.js(checked), ["true", "false", "false"])
        self.find(".ov-segmented[data-case='glass'] .segment[data-index='0']").click()
        time.sleep(0.5)
        self.assertEqual(self.js(checked), ["true", "false", "false"])
        self.find(".ov-segmented[data-case='glass'] .segment[data-index='2']").click()
        self.assertTrue(wait_until(lambda: self.js(checked) == ["false", "false", "true"], 5))

    def test_4b_touches_pass_through_a_snap_preview(self):
        from selenium.webdriver.common.action_chains import ActionChains
        stage = self.find("[data-section='snap'] .snap-stage")
        ActionChains(self.driver).move_to_element(stage).click().perform()
        self.assertEqual(self.js("return arguments[0].querySelector('.under').dataset.clicks", stage), "1")

    def test_5_controls_have_their_token_colours(self):
        style = "const s = getComputedStyle(document.querySelector(arguments[0])); return [s.backgroundColor, s.color];"
        disabled_destructive = self.js(style, ".ov-button[data-kind='text'][data-enabled='false'][data-destructive='true']")
        self.assertEqual(disabled_destructive[1], "color(srgb 0.333 0.333 0.361)")  # grey, not red
        pressed_primary = self.js(style, ".ov-button[data-kind='primary'][data-enabled='true'][data-pressed='true']")
        self.assertEqual(pressed_primary, ["color(srgb 0.435 0.714 0.941)", "color(srgb 0.016 0.071 0.122)"])
        selected_chip = self.js(style, ".ov-chip[data-selected='true']")
        self.assertEqual(selected_chip, ["color(srgb 0.957 0.957 0.965)", "color(srgb 0.035 0.035 0.043)"])

    def test_6_a_1280_by_800_window_shows_every_section(self):
        self.driver.get(f"{self.host.base}/kit")
        self.assertTrue(wait_until(lambda: self.js("return document.body.dataset.kitLive === 'true'"), 20))
        boxes = self.js("""return Array.from(document.querySelectorAll('.kit-section'), (s) => {
            const r = s.getBoundingClientRect(); return [s.id, r.top, r.bottom, r.right]; });""")
        self.assertEqual(len(boxes), 13)
        for name, top, bottom, right in boxes:
            self.assertGreaterEqual(top, 0, name)
            self.assertLessEqual(bottom, 800, name)
            self.assertLessEqual(right, 1280, name)
        check_screenshot(self, self.driver, "kit-components")
        errors = [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_7_at_390_pixels_the_tiles_stand_in_one_column_and_read_well(self):
        self.driver.get(f"{self.host.base}/kit")
        self.assertTrue(wait_until(lambda: self.js("return document.body.dataset.kitLive === 'true'"), 20))
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": False})
        try:
            time.sleep(0.3)
            report = self.js("""
                const width = document.documentElement.clientWidth;
                const sections = Array.from(document.querySelectorAll('.kit-section'), (s) => s.getBoundingClientRect());
                const outside = sections.filter((r) => r.left < 0 || r.right > width).length;
                const lefts = new Set(sections.map((r) => Math.round(r.left)));
                let smallest = 99;
                for (const node of document.querySelectorAll('.kit-components *')) {
                  const text = Array.from(node.childNodes).some((c) => c.nodeType === 3 && c.textContent.trim());
                  if (!text || node.getBoundingClientRect().width === 0) continue;
                  let zoom = 1;
                  for (let p = node; p; p = p.parentElement) zoom *= parseFloat(getComputedStyle(p).zoom) || 1;
                  smallest = Math.min(smallest, parseFloat(getComputedStyle(node).fontSize) * zoom);
                }
                const rails = Array.from(document.querySelectorAll('.ov-slider .rail'), (r) => {
                  const box = r.getBoundingClientRect(); const thumb = r.parentElement.querySelector('.thumb').getBoundingClientRect();
                  return box.width - thumb.width; });
                let overlaps = 0;
                for (const ticks of document.querySelectorAll('.ov-slider .ticks')) {
                  const boxes = Array.from(ticks.children, (t) => { const range = document.createRange();
                    range.selectNodeContents(t); return range.getBoundingClientRect(); });
                  for (let i = 1; i < boxes.length; ++i) if (boxes[i].left < boxes[i - 1].right) ++overlaps;
                }
                // The stand-in shapes once drawn for missing symbols.
                const glyphs = /[\u25a2\u25a3\u25a4\u25ad\u25f7]/.test(document.querySelector('.kit-components').innerText);
                return {outside, columns: lefts.size, smallest, rails, overlaps, glyphs};""")
            self.assertEqual(report["outside"], 0)
            self.assertEqual(report["columns"], 1)
            self.assertGreaterEqual(report["smallest"], 9)
            # Each track shows beside its thumb.
            for rail in report["rails"]:
                self.assertGreater(rail, 20)
            self.assertEqual(report["overlaps"], 0)
            self.assertFalse(report["glyphs"])
        finally:
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})


if __name__ == "__main__":
    reason = browser_missing()
    if reason:
        print(f"skipped: {reason}")
        sys.exit(77)
    unittest.main(verbosity=2)

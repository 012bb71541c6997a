#pragma once

#include <string>

namespace orvane {

// The colour rules of the kit's components for the web page, generated from
// the state-to-colour tables (buttons, chip, keycap, segmented control,
// slider, floating panel, snap preview, state view, monogram, glyph, badge),
// so that the page's own style sheet holds layout only. A component shows
// its state in data attributes ("data-enabled", "data-pressed", …) and the
// rule for that state paints it. Built once.
const std::string& designKitComponentsCss();

}  // namespace orvane

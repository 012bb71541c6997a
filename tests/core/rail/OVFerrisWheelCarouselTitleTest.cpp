#include <gtest/gtest.h>

#include "core/rail/OVFerrisWheelCursorMath.h"

namespace orvane {
namespace {

TEST(OVFerrisWheelCarouselTitleTest, FormattedCarouselTitle) {
    struct Case {
        const char* title;
        const char* app;
        const char* expected;
    };
    const Case cases[] = {
        {"Report.txt — Text Editor Pro", "Editor Pro", "Report.txt"},
        {"Inbox", "Mail", "Mail · Inbox"},
        {"", "", "窗口"},
        {" \u200B\n", "\uFEFF", "窗口"},
        {"", "Mail", "Mail"},
        {"Inbox", "", "Inbox"},
        {"ÉDITEUR", "éditeur", "éditeur"},
        {"\u03BF\u03B4\u03BF\u03C2", "ΟΔΟΣ", "ΟΔΟΣ"},  // final sigma folds like the others
        {"notes - Mail", "Mail", "notes"},
        {"a - b | Mail", "Mail", "a"},              // " - " comes first, and "b | mail" ends with the app's name
        {"Draft · x – Mail", "Mail", "Draft · x"},  // the en dash names it, " · x – Mail" does not
        {"Project | Code Studio", "Studio", "Project"},
        {"Project | Studio", "Code Studio", "Project"},          // the suffix names the app's last word
        {"Tab | QQ", "微信 QQ", "微信 QQ · Tab | QQ"},           // "qq" is too short to stand for the app
        {"Tab | 中文输入 微信", "微信", "Tab | 中文输入 微信"},  // "微信" has two characters (six bytes)
        {"Tab | 文档 编辑器", "编辑器", "Tab"},
        {"My Mail drafts", "MAIL", "My Mail drafts"},  // names the app inside
        {"Ｆｉｌｅ — Ｖｉｅｗｅｒ", "ｖｉｅｗｅｒ", "Ｆｉｌｅ"},
        {"Re\u200B\uFEFFport", "App", "App · Report"},
        {"Cafe\u0301 — Cafe\u0301", "Café", "Café"},  // decomposed accents match, and come back composed
        {"Menu — Cafe\u0301", "CAFÉ", "Menu"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVFerrisWheelCursorMath::formattedCarouselTitle(c.title, c.app), c.expected)
            << "\"" << c.title << "\" of \"" << c.app << "\"";
    }
}

TEST(OVFerrisWheelCarouselTitleTest, BytesThatAreNoTextPassThrough) {
    EXPECT_EQ(OVFerrisWheelCursorMath::formattedCarouselTitle("Doc\xFF — App", "App"), "Doc\xFF");
    EXPECT_EQ(OVFerrisWheelCursorMath::formattedCarouselTitle("\xC3", "\xC3"), "\xC3");
}

}  // namespace
}  // namespace orvane

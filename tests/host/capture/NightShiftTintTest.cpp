#include "host/capture/NightShiftTint.h"

#include <gtest/gtest.h>

#include <random>

#include "support/ExternalTool.h"
#include "support/FfmpegPixelReader.h"
#include "support/TestFrames.h"

namespace orvane {
namespace {

using test::getSample;

// The tint's formulas written out in numpy, sample by sample in doubles:
// an independent statement of the pass to hold the vectorised one against.
constexpr const char* referenceScript = R"PY(
import sys
import numpy as np

def tint(fmt, w, h, strength, source, target):
    ten = fmt != "nv12"
    sub_y = 1 if fmt == "p210" else 2
    cw, ch = (w + 1) // 2, (h + sub_y - 1) // sub_y
    raw = np.fromfile(source, dtype="<u2" if ten else np.uint8).astype(np.float64)
    Y = raw[: w * h].reshape(h, w)
    C = raw[w * h : w * h + cw * ch * 2].reshape(ch, cw, 2)
    word = 65535.0 if ten else 255.0
    if ten:
        yb, ys, cb0, cs = 4096 / 65535, 65535 / 56064, 32768 / 65535, 65535 / 57344
    else:
        yb, ys, cb0, cs = 16 / 255, 255 / 219, 128 / 255, 255 / 224
    s = min(strength, 1.0)
    gr, gg, gb = 1.0, max(1 - 0.36 * s, 0.5), max(1 - 0.76 * s, 0.2)

    def spread(plane):
        return np.repeat(np.repeat(plane, 2, axis=1), sub_y, axis=0)[:h, :w]

    y = np.clip((Y / word - yb) * ys, 0, 1)
    cb = spread((C[..., 0] / word - cb0) * cs)
    cr = spread((C[..., 1] / word - cb0) * cs)
    r = np.clip(y + 1.5748 * cr, 0, 1) * gr
    g = np.clip(y - 0.187324 * cb - 0.468124 * cr, 0, 1) * gg
    b = np.clip(y + 1.8556 * cb, 0, 1) * gb
    y1 = 0.2126 * r + 0.7152 * g + 0.0722 * b
    y2 = np.clip(y1 / ys + yb, 0, 1)
    cb2 = np.clip((b - y1) / 1.8556 / cs + cb0, 0, 1)
    cr2 = np.clip((r - y1) / 1.5748 / cs + cb0, 0, 1)

    def block_mean(plane):
        padded = np.full((ch * sub_y, cw * 2), np.nan)
        padded[:h, :w] = plane
        return np.nanmean(padded.reshape(ch, sub_y, cw, 2), axis=(1, 3))

    codes = 65535 / 64 if ten else 255.0
    top = 1023 if ten else 255
    def quantise(v):
        return np.clip(np.floor(v * codes + 0.5), 0, top).astype(np.uint16)

    out = np.concatenate([quantise(y2).ravel(), np.stack([quantise(block_mean(cb2)), quantise(block_mean(cr2))], axis=-1).ravel()])
    out.astype("<u2").tofile(target)

for case in sys.argv[1:]:
    fmt, w, h, strength, source, target = case.split(",")
    tint(fmt, int(w), int(h), float(strength), source, target)
)PY";

// A Python 3 with numpy, or none.
std::optional<std::string> numpyPython() {
    for (const std::string candidate : {"python3", "/usr/bin/python3"}) {
        if (test::runTool({candidate, "-c", "import numpy"}) == 0) return candidate;
    }
    return std::nullopt;
}

std::string formatName(PixelFormat format) {
    return format == PixelFormat::yuv420v8 ? "nv12" : format == PixelFormat::yuv420v10 ? "p010" : "p210";
}

TEST(NightShiftTintTest, AgreesWithTheFormulasInNumpyWithinOneCode) {
    const auto python = numpyPython();
    if (!python) GTEST_SKIP() << "python3 with numpy (Debian package python3-numpy) is not installed";
    test::TempDir folder;
    ASSERT_TRUE(folder.ok());
    std::ofstream(folder / "ref.py") << referenceScript;
    std::mt19937 random(7);
    const struct {
        PixelFormat format;
        int width, height;
        float strength;
    } cases[] = {{PixelFormat::yuv420v8, 96, 64, 1.0f},  {PixelFormat::yuv420v8, 97, 65, 0.4f},
                 {PixelFormat::yuv420v10, 96, 64, 0.7f}, {PixelFormat::yuv420v10, 66, 67, 2.0f},
                 {PixelFormat::yuv422v10, 96, 64, 1.0f}, {PixelFormat::yuv422v10, 71, 64, 0.25f}};
    std::vector<std::string> command = {*python, (folder / "ref.py").string()};
    std::vector<std::unique_ptr<PixelBuffer>> outputs;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        // Any sample values, also outside video range; 10-bit words with their low bits set.
        PixelBuffer input(c.format, c.width, c.height);
        for (size_t p = 0; p < 2; ++p) {
            uint8_t* bytes = input.plane(p).data;
            for (size_t i = 0; i < input.planeBytes(p).size(); ++i) bytes[i] = static_cast<uint8_t>(random());
        }
        outputs.push_back(std::make_unique<PixelBuffer>(c.format, c.width, c.height));
        applyNightShiftYCbCr(input, *outputs.back(), nightShiftUniforms(c.strength, c.format));
        const auto source = folder / ("in" + std::to_string(k)), target = folder / ("out" + std::to_string(k));
        test::writePackedPlanes(input, source);
        command.push_back(formatName(c.format) + "," + std::to_string(c.width) + "," + std::to_string(c.height) + "," +
                          std::to_string(c.strength) + "," + source.string() + "," + target.string());
    }
    ASSERT_EQ(test::runTool(command), 0);

    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        const PixelBuffer& output = *outputs[k];
        SCOPED_TRACE(::testing::Message()
                     << formatName(c.format) << " " << c.width << "x" << c.height << " s=" << c.strength);
        const Bytes reference = test::readFileBytes(folder / ("out" + std::to_string(k)));
        const auto& chroma = output.plane(1);
        ASSERT_EQ(reference.size(), 2u * (static_cast<size_t>(c.width * c.height) + 2u * chroma.width * chroma.height));
        size_t index = 0;
        int worst = 0;
        const auto compare = [&](uint32_t ours) {
            const int expected = reference[2 * index] | reference[2 * index + 1] << 8;
            worst = std::max(worst, std::abs(static_cast<int>(ours) - expected));
            ++index;
        };
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) compare(getSample(output, 0, x, y));
        }
        for (int y = 0; y < chroma.height; ++y) {
            for (int i = 0; i < 2 * chroma.width; ++i) compare(getSample(output, 1, i, y));
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(NightShiftTintTest, MidGreyWarms) {
    auto grey = test::makeFrame(
        PixelFormat::yuv420v8, 64, 64, [](int, int) { return 126u; }, [](int, int) { return 128u; });
    PixelBuffer out(PixelFormat::yuv420v8, 64, 64);
    applyNightShiftYCbCr(*grey, out, nightShiftUniforms(1.0f, PixelFormat::yuv420v8));
    EXPECT_LT(getSample(out, 0, 10, 10), 126u);
    EXPECT_LT(getSample(out, 1, 0, 5), 128u);  // Cb
    EXPECT_GT(getSample(out, 1, 1, 5), 128u);  // Cr
    // Strength 0 leaves a grey as it was.
    applyNightShiftYCbCr(*grey, out, nightShiftUniforms(0.0f, PixelFormat::yuv420v8));
    EXPECT_EQ(getSample(out, 0, 10, 10), 126u);
    EXPECT_EQ(getSample(out, 1, 1, 5), 128u);
}

TEST(NightShiftTintTest, UniformsFollowStrengthAndFormat) {
    const auto full = nightShiftUniforms(3.0f, PixelFormat::yuv422v10);  // capped at 1
    EXPECT_FLOAT_EQ(full.gainR, 1.0f);
    EXPECT_FLOAT_EQ(full.gainG, 0.64f);
    EXPECT_FLOAT_EQ(full.gainB, 0.24f);
    EXPECT_EQ(full.subX, 2u);
    EXPECT_EQ(full.subY, 1u);
    EXPECT_FLOAT_EQ(full.yBias, 4096.0f / 65535.0f);
    EXPECT_FLOAT_EQ(full.cScale, 65535.0f / 57344.0f);
    const auto eight = nightShiftUniforms(0.5f, PixelFormat::yuv420v8);
    EXPECT_EQ(eight.subY, 2u);
    EXPECT_FLOAT_EQ(eight.gainG, 0.82f);
    EXPECT_FLOAT_EQ(eight.yScale, 255.0f / 219.0f);
    EXPECT_FLOAT_EQ(eight.cBias, 128.0f / 255.0f);
}

}  // namespace
}  // namespace orvane

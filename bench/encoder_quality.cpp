// Mean PSNR, PSNR at a distance, CIEDE2000, SSIMULACRA2, butteraugli and
// seconds per frame of each encoder at each diffusion level over a set of
// pictures, in the HAM file or an ILBM format, all in one process: the tool for
// tuning the encoders. Each picture is loaded and scaled to the frame once,
// outside the timing; every encoder then encodes it, and its file is decoded
// as preview decodes it, to measure what the hardware shows.
// "greedy" is a yardstick, not an encoder of the tool: the quality palette,
// then for each pixel the code that shows the colour nearest its target, with
// the same diffusion.
// With --pan N, each picture is a scene: N frames, each 60 % of its width,
// panned evenly from its left edge to its right. With --shared-palette, each
// scene's frames are encoded with their own palettes and with one palette
// fitted to all of them together, and the SSIMULACRA2 each loses is printed.
// With --palette FILE, every encoder starts from the palette file as
// convert --palette does (a file of more colours than the entries is the set
// they are chosen from).
// Usage: hamconv_encoder_quality [--encoder E]... [--dither LEVEL]... [--format F] [--size WxH] [--line-changes N]
//                                [--pan N] [--shared-palette] [--palette FILE] PICTURE...
#include "conversion/encoding/error_diffusion.h"
#include "conversion/reading/picture.h"
#include "conversion/measuring/picture_measures.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/encoding/quality_encoder.h"
#include "conversion/run/palette_options.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> greedyHamFile(const ham::Frame& frame, double dither) {
    using namespace ham;
    Encoding encoding{clusterPalette(frame, kHamFileModel), std::vector<CodeByte>(kFramePixels), 0, 0};
    const Diffusion diffusion = Diffusion::atLevel(dither);
    using Errors = std::array<int, 3>;
    std::vector<Errors> fromAbove(kFrameWidth + 2), toBelow(kFrameWidth + 2);
    std::array<int, 3> held{0, 0, 0};
    for (int y = 0; y < kFrameHeight; ++y) {
        std::fill(toBelow.begin(), toBelow.end(), Errors{});
        Errors carried{};
        for (int x = 0; x < kFrameWidth; ++x) {
            const ColourValue v = frame.at(x, y);
            const int source[3] = {redOf(v), greenOf(v), blueOf(v)};
            std::array<int, 3> target;
            for (std::size_t c = 0; c < 3; ++c) {
                target[c] = std::clamp(source[c] * kErrorScale + fromAbove[static_cast<std::size_t>(x) + 1][c] + carried[c], 0,
                                       255 * kErrorScale);
            }
            const auto cost = [&](const std::array<int, 3>& shown) {
                long sum = 0;
                for (std::size_t c = 0; c < 3; ++c) {
                    const long d = target[c] - shown[c] * kErrorScale;
                    sum += d * d;
                }
                return sum;
            };
            long best = cost(held);
            CodeByte code = 0;
            std::array<int, 3> shown = held;
            bool keep = true;
            for (std::size_t k = 0; k < kPaletteSize; ++k) {
                const ColourValue e = encoding.palette[k];
                const std::array<int, 3> entry{redOf(e), greenOf(e), blueOf(e)};
                if (const long c = cost(entry); c < best) {
                    best = c, code = static_cast<CodeByte>(k), shown = entry, keep = false;
                }
            }
            for (std::size_t c = 0; c < 3; ++c) {
                const int lower = std::min(target[c] / kErrorScale, 252) & ~3;
                for (int value : {lower, std::min(lower + 4, 252)}) {
                    std::array<int, 3> modified = held;
                    modified[c] = value;
                    if (const long m = cost(modified); m < best) {
                        best = m, shown = modified, keep = false;
                        code = static_cast<CodeByte>((c == 0 ? kModifyRed : c == 1 ? kModifyGreen : kModifyBlue) + value / 4);
                    }
                }
            }
            if (keep) {  // a modify to the value held shows the same colour
                code = static_cast<CodeByte>(kModifyRed + held[0] / 4);
                if (held[0] % 4 != 0) {
                    code = static_cast<CodeByte>(kModifyGreen + held[1] / 4);
                    if (held[1] % 4 != 0) {
                        code = static_cast<CodeByte>(kModifyBlue + held[2] / 4);
                        if (held[2] % 4 != 0) {  // no modify keeps it: the nearest entry
                            long nearest = -1;
                            for (std::size_t k = 0; k < kPaletteSize; ++k) {
                                const ColourValue e = encoding.palette[k];
                                const long c = cost({redOf(e), greenOf(e), blueOf(e)});
                                if (nearest < 0 || c < nearest) {
                                    nearest = c, code = static_cast<CodeByte>(k),
                                    shown = {redOf(e), greenOf(e), blueOf(e)};
                                }
                            }
                        }
                    }
                }
            }
            held = shown;
            encoding.codes[static_cast<std::size_t>(y * kFrameWidth + x)] = code;
            for (std::size_t c = 0; c < 3; ++c) {
                const int error = target[c] - shown[c] * kErrorScale;
                carried[c] = shareOf(error, diffusion.right);
                toBelow[static_cast<std::size_t>(x)][c] += shareOf(error, diffusion.belowLeft);
                toBelow[static_cast<std::size_t>(x) + 1][c] += shareOf(error, diffusion.below);
                toBelow[static_cast<std::size_t>(x) + 2][c] += shareOf(error, diffusion.belowRight);
            }
        }
        std::swap(fromAbove, toBelow);
    }
    return hamFileOf(encoding);
}

// The file of a frame by the named encoder ("greedy" only for the HAM file), and what it shows.
ham::Frame shownBy(const QString& name, const ham::Frame& frame, const ham::EncoderSettings& settings) {
    if (name == QLatin1String("greedy")) {
        return *ham::decodeHamFile(greedyHamFile(frame, settings.dither));
    }
    const std::vector<std::uint8_t> file = *ham::encodeFile(frame, settings, {});
    return ham::isIlbm(settings.format) ? ham::readIlbm(file).picture->shown : *ham::decodeHamFile(file);
}

// N frames panned across the picture, each 60 % of its width and its whole height.
std::vector<ham::Frame> panFrames(const QString& path, int count, const hamconv::FrameShape& shape) {
    const QImage image = hamconv::Picture::decode(path).image;
    const int span = image.width() * 3 / 5;
    std::vector<ham::Frame> frames;
    for (int i = 0; i < count; ++i) {
        const int left = count == 1 ? 0 : (image.width() - span) * i / (count - 1);
        frames.push_back(
            hamconv::Picture({image.copy(left, 0, span, image.height()), false, {}}, hamconv::Fit::Crop, shape).frame());
    }
    return frames;
}

// Each scene's frames with their own palettes and with one they share: the SSIMULACRA2 of each, and what sharing loses.
void measureSharedPalette(const std::vector<std::vector<ham::Frame>>& scenes, const std::vector<QString>& paths,
                          const ham::EncoderSettings& settings) {
    const ham::DecodingModel& model = ham::modelOf(settings.format);
    double lossSum = 0, worst = 0;
    int frames = 0;
    for (std::size_t s = 0; s < scenes.size(); ++s) {
        ham::ColourTally tally(ham::ColourTally::Frames::Most);
        for (const ham::Frame& frame : scenes[s]) {
            tally.add(frame);
        }
        ham::EncoderSettings shared = settings;
        const ham::Palette palette = tally.palette(model, {}, 0, {}, ham::ColourTally::kSharedIterations);
        for (int k = 0; k < model.paletteSize; ++k) {
            shared.palette.hold(k, palette[static_cast<std::size_t>(k)]);
        }
        double sceneLoss = 0, sceneWorst = 0;
        for (const ham::Frame& frame : scenes[s]) {
            const auto ssimulacra2 = [&](const ham::EncoderSettings& with) {
                return ham::measuresBetween(frame, shownBy({}, frame, with)).ssimulacra2.value_or(0);
            };
            const double own = ssimulacra2(settings), one = ssimulacra2(shared);
            sceneLoss += own - one;
            sceneWorst = std::max(sceneWorst, own - one);
            std::printf("  own palette %6.2f, shared %6.2f, loss %5.2f\n", own, one, own - one);
        }
        std::printf("%s: %zu frames, SSIMULACRA2 lost to the shared palette: mean %.2f, most %.2f\n",
                    qPrintable(QFileInfo(paths[s]).fileName()), scenes[s].size(),
                    sceneLoss / static_cast<double>(scenes[s].size()), sceneWorst);
        std::fflush(stdout);
        lossSum += sceneLoss;
        worst = std::max(worst, sceneWorst);
        frames += static_cast<int>(scenes[s].size());
    }
    std::printf("all %zu scenes, %d frames: SSIMULACRA2 lost to a shared palette: mean %.2f, most %.2f a frame\n",
                scenes.size(), frames, lossSum / frames, worst);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList chosen;  // encoder names; none: every encoder
    std::vector<double> levels;
    std::vector<QString> paths;
    ham::FileFormat format = ham::FileFormat::Ham;
    std::optional<ham::FrameSize> size;
    int lineChanges = 0;
    int pan = 0;
    bool sharedPalette = false;
    QString paletteFile;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--encoder") && i + 1 < arguments.size()) {
            chosen.append(arguments[++i]);
            if (chosen.back() != QLatin1String("greedy") && !ham::encoderNamed(chosen.back().toStdString())) {
                std::fprintf(stderr, "unknown encoder: %s\n", qPrintable(chosen.back()));
                return 2;
            }
        } else if (arguments[i] == QLatin1String("--dither") && i + 1 < arguments.size()) {
            bool ok = false;
            levels.push_back(arguments[++i].toDouble(&ok));
            if (!ok || levels.back() < 0 || levels.back() > 1) {
                std::fprintf(stderr, "--dither takes a level from 0 to 1\n");
                return 2;
            }
        } else if (arguments[i] == QLatin1String("--format") && i + 1 < arguments.size()) {
            const auto named = ham::formatNamed(arguments[++i].toStdString());
            if (!named) {
                std::fprintf(stderr, "--format takes ham, ham8 or ham6\n");
                return 2;
            }
            format = *named;
        } else if (arguments[i] == QLatin1String("--pan") && i + 1 < arguments.size()) {
            pan = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--shared-palette")) {
            sharedPalette = true;
        } else if (arguments[i] == QLatin1String("--palette") && i + 1 < arguments.size()) {
            paletteFile = arguments[++i];
        } else if (arguments[i] == QLatin1String("--line-changes") && i + 1 < arguments.size()) {
            lineChanges = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--size") && i + 1 < arguments.size()) {
            const QStringList sides = arguments[++i].split(QLatin1Char('x'));
            if (sides.size() != 2 || sides[0].toInt() < 16 || sides[1].toInt() < 16) {
                std::fprintf(stderr, "--size takes WxH\n");
                return 2;
            }
            size = ham::FrameSize{sides[0].toInt(), sides[1].toInt()};
        } else {
            paths.push_back(arguments[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr,
                     "usage: hamconv_encoder_quality [--encoder standard|quality|best|greedy]... [--dither LEVEL]... "
                     "[--format ham|ham8|ham6] [--size WxH] [--line-changes N] [--pan N] [--shared-palette] "
                     "[--palette FILE] PICTURE...\n");
        return 2;
    }
    const bool encoderGiven = !chosen.empty(), levelGiven = !levels.empty();
    if (chosen.empty()) {
        for (const auto& [name, encoder] : ham::kEncoderNames) {
            if (encoder != ham::Encoder::Standard || !ham::isIlbm(format)) {
                chosen.append(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
            }
        }
    }
    if (levels.empty()) {
        levels = {0.0, 1.0};
    }
    const ham::FrameSize frameSize = ham::isIlbm(format) ? size.value_or(ham::FrameSize{320, 256}) : ham::FrameSize{};
    const hamconv::FrameShape shape{frameSize, ham::pixelAspectOf(format, frameSize)};

    std::vector<ham::Frame> frames;
    std::vector<std::vector<ham::Frame>> scenes;
    for (const QString& path : paths) {
        if (pan > 0) {
            scenes.push_back(panFrames(path, pan, shape));
            frames.insert(frames.end(), scenes.back().begin(), scenes.back().end());
        } else {
            frames.push_back(hamconv::Picture::load(path, hamconv::Fit::Stretch, {}, shape).frame());
        }
    }
    if (sharedPalette) {
        std::vector<QString> names = paths;
        if (scenes.empty()) {  // the pictures as one scene
            scenes.push_back(frames);
            names = {QStringLiteral("the pictures")};
        }
        const ham::Encoder encoder =
            encoderGiven ? ham::encoderNamed(chosen.front().toStdString()).value_or(ham::Encoder::Quality)
                         : ham::Encoder::Quality;
        measureSharedPalette(scenes, names,
                             {encoder, levelGiven ? levels.front() : ham::defaultDither(encoder), format, frameSize, 0});
        return 0;
    }
    const bool verbose = qEnvironmentVariableIsSet("HAMCONV_QUALITY_VERBOSE");
    for (const QString& name : chosen) {
        for (const double level : levels) {
            const ham::Encoder encoder = ham::encoderNamed(name.toStdString()).value_or(ham::Encoder::Standard);
            ham::EncoderSettings settings{encoder, level, format, frameSize, lineChanges};
            if (!paletteFile.isEmpty()) {
                hamconv::usePaletteFile(settings, paletteFile, false);
            }
            double psnrSum = 0, distanceSum = 0, ciedeSum = 0, ssimulacraSum = 0, butteraugliSum = 0, seconds = 0,
                   cpuSeconds = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const auto start = std::chrono::steady_clock::now();
                const std::clock_t cpuStart = std::clock();
                const ham::Frame shown = shownBy(name, frames[i], settings);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                cpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
                const ham::PictureMeasures m = ham::measuresBetween(frames[i], shown);
                psnrSum += m.psnr;
                distanceSum += m.psnrAtDistance;
                ciedeSum += m.meanCiede2000;
                ssimulacraSum += m.ssimulacra2.value_or(0);
                butteraugliSum += m.butteraugli.value_or(0);
                if (verbose) {
                    std::printf("  %-8s %4.2f  %6.2f dB  %6.2f dB  %5.2f  %6.2f  %5.2f  %s\n", qPrintable(name), level,
                                m.psnr, m.psnrAtDistance, m.meanCiede2000, m.ssimulacra2.value_or(0),
                                m.butteraugli.value_or(0), qPrintable(QFileInfo(paths[i]).fileName()));
                }
            }
            const auto n = static_cast<double>(frames.size());
            std::printf("%-8s dither %4.2f: PSNR %.2f dB, at a distance %.2f dB, CIEDE2000 %.2f, SSIMULACRA2 %.2f, "
                        "butteraugli %.2f, %.3f s per frame (%.3f s of processor time; %zu pictures)\n",
                        qPrintable(name), level, psnrSum / n, distanceSum / n, ciedeSum / n, ssimulacraSum / n,
                        butteraugliSum / n, seconds / n, cpuSeconds / n, frames.size());
            std::fflush(stdout);
        }
    }
    return 0;
}

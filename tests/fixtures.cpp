/*
 * Makes the input the tests work on and runs the code under test from outside. Frames and images
 * are generated from seeds, so a failing test sees the same pixels on its next run. The file and
 * process helpers throw std::runtime_error when the setup itself fails, which keeps that apart
 * from a result under test, while loadError turns a ConversionError into text to compare.
 * runCliWithBytes builds on runCli and replaces the started child with a second start of the
 * program. No state is kept between calls.
 */
#include "tests/fixtures.h"

#include "conversion/reading/picture.h"

#include <QColorSpace>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <random>
#include <unistd.h>
#include <vector>
#include <stdexcept>

namespace hamconv::test {

// The C++ standard fixes the sequence of mt19937, so a seed gives the same frame with any standard
// library. One number is drawn per pixel, row by row, and the mask keeps its low 24 bits, 8 for
// each channel.
ham::Frame noiseFrame(std::uint32_t seed, ham::FrameSize size) {
    std::mt19937 random(seed);
    ham::Frame frame(size);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            frame.set(x, y, random() & 0x00FFFFFFu);
        }
    }
    return frame;
}

ham::Frame photoLikeFrame(ham::FrameSize size) {
    std::mt19937 random(7);
    ham::Frame frame(size);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double u = double(x) / size.width, v = double(y) / size.height;
            // Between -3 and 3, drawn once per pixel, so the three channels shift together and the
            // grain changes brightness more than hue.
            const int grain = int(random() % 7) - 3;
            // Blocks of 37 x 53 pixels, brightened by 60 where column plus row is a multiple of 3.
            // In the top row of blocks these start at x = 0, 111, 222 and so on, which gives hard
            // edges.
            const int edge = (x / 37 + y / 53) % 3 == 0 ? 60 : 0;
            // The wave alone gives 17 to 237. Grain and edge can raise that to 300, hence the
            // clamp.
            auto channel = [&](double wave) { return std::clamp(int(127 + 110 * wave) + grain + edge, 0, 255); };
            frame.set(x, y, ham::colourValue(channel(std::sin(6 * u + 2 * v)), channel(std::sin(4 * v - 3 * u * v)),
                                             channel(std::cos(5 * u * u + 7 * v))));
        }
    }
    return frame;
}

QImage noiseImage(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, 0xFF000000u | (random() & 0x00FFFFFFu));
        }
    }
    return image;
}

ham::ColourValue colourValueOf(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    // Taken apart and rebuilt by channel because the layouts differ: pure red is 0xFFFF0000 as a
    // QRgb but 0x0000FF as a colour value.
    return ham::colourValue(qRed(p), qGreen(p), qBlue(p));
}

CliResult runCli(const QStringList& arguments, const std::function<void()>& inChild) {
    QProcess process;
    if (inChild) {
        process.setChildProcessModifier(inChild);
    }
    process.start(QStringLiteral(HAMCONV_CLI_PATH), arguments);
    // Fails if the program does not start, runs longer than 60 seconds or crashes. A non-zero exit
    // code is a normal finish and is returned for the test to judge.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) {
        throw std::runtime_error("hamconv-cli did not finish normally");
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

CliResult runCliWithBytes(const QList<QByteArray>& arguments, const std::function<void()>& inChild) {
    const QByteArray program(HAMCONV_CLI_PATH);
    // These pointers refer to the bytes of program and arguments, which outlive the child's start
    // because runCli returns only after the child has finished. The list is built before the fork,
    // so the child need not allocate memory for it.
    std::vector<char*> argv{const_cast<char*>(program.constData())};
    for (const QByteArray& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.constData()));
    }
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // QProcess has set up the child's streams by now; the program is started again with the bytes.
    return runCli({}, [&] {
        // Must come first, since a successful execv does not return. If it fails, the child ends
        // with 127, the code shells use for a command not found.
        if (inChild) {
            inChild();
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    });
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write throws as well, so a test does not go on with a truncated file. An existing
    // file is replaced.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

QString writeFileIn(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

QString loadError(const QString& path) {
    try {
        Picture::load(path);
    } catch (const ConversionError& e) {
        return e.message();
    }
    return {};
}

std::vector<std::uint8_t> asBytes(const QByteArray& bytes) {
    // Two pointers select the vector's range constructor, so this copies the bytes between them;
    // an empty array gives an empty vector.
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size()};
}

QImage uprightQuadrants(int width, int height) {
    constexpr QRgb kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Halves are rounded down: at width 5 the left quadrants take 2 columns and the right
            // ones 3.
            image.setPixel(x, y, y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kWhite));
        }
    }
    return image;
}

QImage storedFor(const QImage& upright, int orientation) {
    const int w = upright.width(), h = upright.height();
    QImage stored(orientation >= 5 ? h : w, orientation >= 5 ? w : h, upright.format());
    // A newly made QImage has no colour space, so it is copied over for tests that save a profile.
    stored.setColorSpace(upright.colorSpace());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            QPoint from;
            switch (orientation) {
            case 1: from = {x, y}; break;
            case 2: from = {w - 1 - x, y}; break;
            case 3: from = {w - 1 - x, h - 1 - y}; break;
            case 4: from = {x, h - 1 - y}; break;
            case 5: from = {y, x}; break;
            // For a 40 x 96 upright picture the stored one is 96 x 40, and the upright top left
            // (0, 0) is stored at (0, 39), the bottom left. A quarter turn clockwise brings it
            // back.
            case 6: from = {y, w - 1 - x}; break;
            case 7: from = {h - 1 - y, w - 1 - x}; break;
            default: from = {h - 1 - y, x}; break;
            }
            stored.setPixel(from, upright.pixel(x, y));
        }
    }
    return stored;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    const auto bigEndian = [](quint32 v) { return QByteArray{} + char(v >> 24) + char(v >> 16) + char(v >> 8) + char(v); };
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : type + data) {
        // The CRC covers type and data but not the length. The cast matters where char is signed:
        // a byte of 0x80 or more would otherwise be sign-extended and disturb the upper 24 bits.
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    // The CRC is stored inverted. An IEND chunk without data has length 0 and CRC 0xAE426082.
    return bigEndian(static_cast<quint32>(data.size())) + type + data + bigEndian(~crc);
}

}  // namespace hamconv::test

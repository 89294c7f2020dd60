// Mean PSNR and seconds per frame of each encoder over a set of pictures, all
// in one process: the tool for tuning the encoders. Each picture is loaded and
// scaled to the frame once, outside the timing; every encoder then encodes it,
// and its file is decoded by the one decoder to measure what the hardware shows.
// Usage: hamconv_encoder_quality [--encoder E]... PICTURE...
#include "conversion/picture.h"
#include "conversion/quality_encoder.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList chosen;  // encoder names; none: every encoder
    std::vector<QString> paths;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--encoder") && i + 1 < arguments.size()) {
            chosen.append(arguments[++i]);
            if (!ham::encoderNamed(chosen.back().toStdString())) {
                std::fprintf(stderr, "unknown encoder: %s\n", qPrintable(chosen.back()));
                return 2;
            }
        } else {
            paths.push_back(arguments[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: hamconv_encoder_quality [--encoder standard|quality|best]... PICTURE...\n");
        return 2;
    }

    std::vector<ham::Frame> frames;
    for (const QString& path : paths) {
        frames.push_back(hamconv::Picture::load(path).frame());
    }
    const bool verbose = qEnvironmentVariableIsSet("HAMCONV_QUALITY_VERBOSE");
    for (const auto& [name, encoder] : ham::kEncoderNames) {
        const std::string nameText(name);
        if (!chosen.empty() && !chosen.contains(QString::fromStdString(nameText))) {
            continue;
        }
        double psnrSum = 0, seconds = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            const std::vector<std::uint8_t> file = ham::encodeHamFile(frames[i], encoder);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double psnr = ham::psnrOf(ham::squaredErrorBetween(frames[i], *ham::decodeHamFile(file)));
            psnrSum += psnr;
            if (verbose) {
                std::printf("  %-8s %6.2f dB  %s\n", nameText.c_str(), psnr, qPrintable(QFileInfo(paths[i]).fileName()));
            }
        }
        std::printf("%-8s mean PSNR %.2f dB, %.3f s per frame (%zu pictures)\n", nameText.c_str(),
                    psnrSum / frames.size(), seconds / frames.size(), frames.size());
        std::fflush(stdout);
    }
    return 0;
}

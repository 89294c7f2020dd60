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
#include <vector>

namespace {

struct Encoder {
    const char* name;
    ham::Encoder encoder;
};
constexpr Encoder kEncoders[] = {
    {"standard", ham::Encoder::Standard}, {"quality", ham::Encoder::Quality}, {"best", ham::Encoder::Best}};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<Encoder> encoders;
    std::vector<QString> paths;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--encoder") && i + 1 < arguments.size()) {
            const QString name = arguments[++i];
            for (const Encoder& e : kEncoders) {
                if (name == QLatin1String(e.name)) {
                    encoders.push_back(e);
                }
            }
        } else {
            paths.push_back(arguments[i]);
        }
    }
    if (encoders.empty()) {
        encoders.assign(std::begin(kEncoders), std::end(kEncoders));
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
    for (const Encoder& e : encoders) {
        double psnrSum = 0, seconds = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            const std::vector<std::uint8_t> file = ham::encodeHamFile(frames[i], e.encoder);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double psnr = ham::psnrOf(ham::squaredErrorBetween(frames[i], *ham::decodeHamFile(file)));
            psnrSum += psnr;
            if (verbose) {
                std::printf("  %-8s %6.2f dB  %s\n", e.name, psnr, qPrintable(QFileInfo(paths[i]).fileName()));
            }
        }
        std::printf("%-8s mean PSNR %.2f dB, %.3f s per frame (%zu pictures)\n", e.name, psnrSum / frames.size(),
                    seconds / frames.size(), frames.size());
        std::fflush(stdout);
    }
    return 0;
}

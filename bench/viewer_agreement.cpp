// How closely hamconv's frame of a picture agrees with a photo viewer's rendering
// of it scaled to the frame: PSNR in dB over the frame's pixels. With --profile,
// writes Qt's ICC profile of a colour space, for making test pictures.
// Usage: hamconv_viewer_agreement PICTURE VIEWER.png
//        hamconv_viewer_agreement --profile displayp3|adobergb OUTPUT.icc

#include "conversion/encoding/frame.h"
#include "conversion/reading/picture.h"
#include "conversion/encoding/quality_encoder.h"

#include <QColorSpace>
#include <QFile>
#include <QCoreApplication>
#include <QImage>

#include <cstdio>

namespace {

ham::Frame frameOf(const QImage& image) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    ham::Frame frame;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            const QRgb p = pixels.pixel(x, y);
            frame.set(x, y, ham::colourValue(qRed(p), qGreen(p), qBlue(p)));
        }
    }
    return frame;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--profile") {
        const QByteArray name = argv[2];
        const QColorSpace space(name == "displayp3" ? QColorSpace::DisplayP3 : QColorSpace::AdobeRgb);
        QFile out(QString::fromLocal8Bit(argv[3]));
        return out.open(QIODevice::WriteOnly) && out.write(space.iccProfile()) > 0 ? 0 : 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURE VIEWER.png | --profile displayp3|adobergb OUTPUT.icc\n", argv[0]);
        return 2;
    }
    const QImage viewer(QString::fromLocal8Bit(argv[2]));
    if (viewer.size() != QSize(ham::kFrameWidth, ham::kFrameHeight)) {
        std::fprintf(stderr, "%s: not a %d x %d picture\n", argv[2], ham::kFrameWidth, ham::kFrameHeight);
        return 1;
    }
    try {
        const ham::Frame frame = hamconv::Picture::load(QString::fromLocal8Bit(argv[1])).frame();
        std::printf("%.2f dB\n", ham::psnrOf(ham::squaredErrorBetween(frame, frameOf(viewer))));
    } catch (const hamconv::ConversionError& e) {
        std::printf("refused: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    return 0;
}

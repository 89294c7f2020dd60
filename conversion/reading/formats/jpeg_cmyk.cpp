#include "conversion/reading/formats/jpeg_cmyk.h"

#include "conversion/conversion_error.h"
#include "conversion/reading/byte_fields.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>

namespace hamconv {
namespace {

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool dataEnded;
};

[[noreturn]] void exitWithError(j_common_ptr info) {
    auto* error = reinterpret_cast<ErrorExit*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// libjpeg warns, and fills the rest with grey, when the data ends before the picture does.
void noteMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        reinterpret_cast<ErrorExit*>(info->err)->dataEnded = true;
    }
}

struct Transform {
    cmsHPROFILE cmyk = nullptr;
    cmsHPROFILE sRgb = nullptr;
    cmsHTRANSFORM transform = nullptr;
    ~Transform() {
        if (transform) cmsDeleteTransform(transform);
        if (cmyk) cmsCloseProfile(cmyk);
        if (sRgb) cmsCloseProfile(sRgb);
    }
};

}  // namespace

QByteArray jpegCmykProfile(std::span<const std::uint8_t> file) {
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return {};
    }
    std::map<int, QByteArray> chunks;  // ICC_PROFILE chunks by their number
    int components = 0;
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const std::uint8_t marker = file[at + 1];
        if (marker == 0xDA || marker == 0xD9) {
            break;  // the profile and the frame header come before the first scan
        }
        const std::size_t length = bigEndian16(&file[at + 2]);
        if (length < 2 || at + 2 + length > file.size()) {
            break;
        }
        const std::uint8_t* segment = &file[at + 4];
        const std::size_t size = length - 2;
        if (marker == 0xE2 && size > 14 && std::memcmp(segment, "ICC_PROFILE\0", 12) == 0) {
            chunks[segment[12]] = QByteArray(reinterpret_cast<const char*>(segment + 14), qsizetype(size - 14));
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
                   size >= 6) {
            components = segment[5];
        }
        at += 2 + length;
    }
    QByteArray profile;
    for (const auto& [number, chunk] : chunks) {
        profile += chunk;
    }
    // The profile's colour space is bytes 16-19 of its header.
    if (components != 4 || profile.size() < 128 || profile.mid(16, 4) != "CMYK") {
        return {};
    }
    return profile;
}

QImage decodeCmykJpeg(std::span<const std::uint8_t> file, const QByteArray& profile, int eighths) {
    Transform transform;
    transform.cmyk = cmsOpenProfileFromMem(profile.constData(), static_cast<cmsUInt32Number>(profile.size()));
    transform.sRgb = cmsCreate_sRGBProfile();

    jpeg_decompress_struct info{};
    ErrorExit error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = exitWithError;
    error.manager.emit_message = noteMessage;
    QImage image;
    std::unique_ptr<std::uint8_t[]> row;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        throw ConversionError(QStringLiteral("Unable to read image data (libjpeg: %1)").arg(QString::fromLocal8Bit(error.message)));
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_CMYK;
    info.scale_num = static_cast<unsigned>(eighths);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    // Adobe's writers, which nearly every CMYK JPEG comes from, store the inks inverted.
    const bool inverted = info.saw_Adobe_marker;
    if (transform.cmyk && transform.sRgb) {
        transform.transform =
            cmsCreateTransform(transform.cmyk, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, transform.sRgb, TYPE_RGB_8,
                               INTENT_PERCEPTUAL, 0);
    }
    if (!transform.transform) {
        jpeg_destroy_decompress(&info);
        throw ConversionError(QStringLiteral("Unable to read image data (the CMYK profile cannot be used)"));
    }
    image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_RGB888);
    if (image.isNull()) {
        jpeg_destroy_decompress(&info);
        throw ConversionError(QStringLiteral("Unable to read image data (no memory for the picture)"));
    }
    row.reset(new std::uint8_t[std::size_t{info.output_width} * 4]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.get()};
        const int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        cmsDoTransform(transform.transform, row.get(), image.scanLine(y), info.output_width);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (error.dataEnded) {
        throw ConversionError(QStringLiteral("Damaged picture: the data is cut short"));
    }
    return image;
}

}  // namespace hamconv

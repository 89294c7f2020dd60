// Writes a file from its template with the lists of the picture formats the
// tool reads, from the formats' table: @PICTURE_MIME_TYPES@ (each type
// followed by ';', as a desktop entry lists them) and @PICTURE_EXTENSIONS@
// (separated by spaces), and @PALETTE_EXTENSIONS@, those of palette files. Usage: hamconv_format_lists TEMPLATE OUTPUT

#include "conversion/encoding/palette_files.h"
#include "conversion/reading/picture_formats.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void replaceAll(std::string& text, const std::string& name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: hamconv_format_lists TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    replaceAll(text, "@PICTURE_MIME_TYPES@", hamconv::pictureMimeTypes());
    replaceAll(text, "@PICTURE_EXTENSIONS@", hamconv::pictureExtensions());
    replaceAll(text, "@PALETTE_EXTENSIONS@", ham::paletteFileExtensions());
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    return out.good() ? 0 : 1;
}

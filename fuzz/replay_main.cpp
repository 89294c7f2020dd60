// Runs a fuzz target once on every file of the given files and folders, without
// the fuzzing engine: the seed corpus and every crash ever found stay regression tests.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
// A target whose input starts with a byte derived from the file's extension says so here.
extern "C" int FuzzInputPrefix(const char* extension) __attribute__((weak));

namespace {

int replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (FuzzInputPrefix) {
        // Picture files get the prefix; inputs saved by the fuzzer have no extension and already start with it.
        const std::string extension = file.extension().string();
        const int prefix = extension.empty() ? -1 : FuzzInputPrefix(extension.c_str() + 1);
        if (prefix >= 0) {
            bytes.insert(bytes.begin(), static_cast<std::uint8_t>(prefix));
        }
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    replayed += replay(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(path)) {
            replayed += replay(path);
        }
    }
    std::printf("replayed %d inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}

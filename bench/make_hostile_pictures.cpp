// Writes the hostile and the large-but-legal pictures of the tests into a folder,
// with a list of what each must give, for bench/hostile_limits.sh.
// With --seeds, writes the fuzzer's JPEG, TIFF, GIF and TGA seeds instead.
// Usage: hamconv_make_hostile_pictures [--seeds] FOLDER

#include "tests/hostile_pictures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <utility>
#include <vector>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const bool seeds = argc == 3 && QByteArray(argv[1]) == "--seeds";
    if (argc != 2 && !seeds) {
        std::fprintf(stderr, "usage: %s [--seeds] FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[argc - 1]));
    if (seeds) {
        for (const auto& [name, bytes] : hamconv::test::fuzzSeeds()) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
                return 1;
            }
        }
        return 0;
    }
    QFile expected(folder.filePath(QStringLiteral("expected.txt")));
    if (!expected.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write in %s\n", argv[1]);
        return 1;
    }
    // The large hostile ones must take at most 2 s of CPU whatever their size.
    std::vector<std::pair<hamconv::test::HostileCase, const char*>> cases;
    for (hamconv::test::HostileCase& c : hamconv::test::hostileCases()) {
        cases.emplace_back(std::move(c), "");
    }
    for (hamconv::test::HostileCase& c : hamconv::test::largeHostileCases()) {
        cases.emplace_back(std::move(c), "\t2.0");
    }
    for (const auto& [c, cpuLimit] : cases) {
        QFile file(folder.filePath(QString::fromLatin1(c.name)));
        const QByteArray bytes = c.make();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", c.name);
            return 1;
        }
        // One line a picture: its name, a tab, the refusal it must give or "converts",
        // and for some a tab and the CPU seconds it may take whatever its size.
        expected.write(QByteArray(c.name) + '\t' + (c.expected.isEmpty() ? "converts" : c.expected.toUtf8()) +
                       cpuLimit + '\n');
    }
    return 0;
}

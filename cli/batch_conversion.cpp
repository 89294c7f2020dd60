#include "cli/batch_conversion.h"

#include "conversion/run/conversion_run.h"
#include "conversion/run/memory_budget.h"
#include "conversion/reading/picture_limits.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace hamconv::cli {
namespace {

void printFailure(const QString& path, const QString& message) {
    std::fprintf(stderr, "hamconv-cli: %s: %s\n", qUtf8Printable(path), qUtf8Printable(message));
}

// Shared between the workers and the main thread, which does all the printing.
class BatchState {
public:
    void rowsStarted(long rows) { rows_.fetch_add(rows, std::memory_order_relaxed); }
    long rowsStarted() const { return rows_.load(std::memory_order_relaxed); }

    void finished(const QString& path, const QString& failure) {
        QMutexLocker lock(&mutex_);
        ++done_;
        if (!failure.isNull()) {
            unreported_.emplace_back(path, failure);
            ++failed_;
        }
    }

    // Failures not yet printed, and how many pictures are done.
    std::pair<std::vector<std::pair<QString, QString>>, int> takeNews() {
        QMutexLocker lock(&mutex_);
        return {std::exchange(unreported_, {}), done_};
    }

    int failed() {
        QMutexLocker lock(&mutex_);
        return failed_;
    }

private:
    std::atomic<long> rows_{0};
    QMutex mutex_;
    std::vector<std::pair<QString, QString>> unreported_;
    int done_ = 0;
    int failed_ = 0;
};

// The pictures of a batch share this much memory however many are converted at
// once: each waits, once its headers are read, until what it may need is free.
constexpr std::int64_t kBatchMemoryBytes = std::int64_t{1536} * 1024 * 1024;

void convertOne(const QString& path, const QString& output, const BatchOptions& options, BatchState& state,
                MemoryBudget& budget) {
    QString failure;
    try {
        std::optional<MemoryBudget::Reservation> memory;  // held until the file is written
        // Rows come one by one from the standard encoder and band by band from the others.
        (void)convertPicture(
            path,
            [&state, last = -1](int row) mutable {
                state.rowsStarted(row - last);
                last = row;
                return true;
            },
            {options.encoder, options.dither, options.format, options.size}, options.fit, output,
            [&budget, &memory](QSize size, std::int64_t bytes) {
                memory = budget.reserve(bytes);
                if (!memory) {
                    throw ConversionError(QString::fromStdString(tooLargeMessage(size.width(), size.height())));
                }
            });
    } catch (const ConversionError& e) {
        failure = e.messageWithReason();
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    state.finished(path, failure);
}

QString outputFor(const QString& picture, const BatchOptions& options) {
    return outputPathFor(options.outputDir.isEmpty() ? picture
                                                     : QDir(options.outputDir).filePath(QFileInfo(picture).fileName()),
                         options.format);
}

// One spelling for every path to the same place, so that "a/x.png.ham" and
// "./a/x.png.ham" are seen to be one file.
QString placeOf(const QString& output) {
    const QFileInfo info(output);
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

}  // namespace

QString batchSummary(int converted, int failed) {
    QString summary = converted == 1 ? QStringLiteral("1 picture converted")
                                     : QStringLiteral("%1 pictures converted").arg(converted);
    if (failed > 0) {
        summary += QStringLiteral(", %1 failed").arg(failed);
    }
    return summary;
}

int convertBatch(const QStringList& pictures, const BatchOptions& options) {
    BatchState state;
    MemoryBudget budget(kBatchMemoryBytes);
    QThreadPool pool;
    pool.setMaxThreadCount(options.jobs);
    // Two pictures with one output: the second is refused before any work
    // starts, so which one is written does not depend on the threads' timing.
    QHash<QString, QString> pictureAt;
    for (const QString& path : pictures) {
        const QString output = outputFor(path, options);
        const QString place = placeOf(output);
        if (const auto first = pictureAt.constFind(place); first != pictureAt.constEnd()) {
            state.finished(path, ConversionError::unableToWrite(
                                     output, QStringLiteral("\"%1\" in the same batch has the same name").arg(*first))
                                     .message());
            continue;
        }
        pictureAt.insert(place, path);
        pool.start([path, output, &options, &state, &budget] { convertOne(path, output, options, state, budget); });
    }

    const long totalRows = std::max(1L, static_cast<long>(pictureAt.size()) * options.size.height);
    bool running = true;
    while (running) {
        running = !pool.waitForDone(100);
        auto [failures, done] = state.takeNews();
        if (options.showProgress) {
            std::fputs("\r\033[K", stderr);  // clear the progress line before printing over it
        }
        for (const auto& [path, message] : failures) {
            printFailure(path, message);
        }
        if (options.showProgress && running) {
            std::fprintf(stderr, "hamconv-cli: %d of %d pictures done, %ld%%", done,
                         static_cast<int>(pictures.size()), 100 * state.rowsStarted() / totalRows);
        }
        std::fflush(stderr);
    }
    const int failed = state.failed();
    if (options.showProgress) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(batchSummary(static_cast<int>(pictures.size()) - failed, failed)));
    }
    return failed;
}

}  // namespace hamconv::cli

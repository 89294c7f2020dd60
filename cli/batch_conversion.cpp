#include "cli/batch_conversion.h"

#include "conversion/conversion_run.h"
#include "conversion/memory_budget.h"
#include "conversion/picture_limits.h"

#include <QMutex>
#include <QThreadPool>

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
    void rowStarted() { rows_.fetch_add(1, std::memory_order_relaxed); }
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

void convertOne(const QString& path, ham::Encoder encoder, BatchState& state, MemoryBudget& budget) {
    QString failure;
    try {
        std::optional<MemoryBudget::Reservation> memory;  // held until the file is written
        (void)convertPicture(
            path,
            [&state](int) {
                state.rowStarted();
                return true;
            },
            encoder,
            [&budget, &memory](QSize size, std::int64_t bytes) {
                memory = budget.reserve(bytes);
                if (!memory) {
                    throw ConversionError(QString::fromStdString(tooLargeMessage(size.width(), size.height())));
                }
            });
    } catch (const ConversionError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    state.finished(path, failure);
}

}  // namespace

int convertBatch(const QStringList& pictures, const BatchOptions& options) {
    BatchState state;
    MemoryBudget budget(kBatchMemoryBytes);
    QThreadPool pool;
    pool.setMaxThreadCount(options.jobs);
    for (const QString& path : pictures) {
        pool.start([path, &options, &state, &budget] { convertOne(path, options.encoder, state, budget); });
    }

    const long totalRows = static_cast<long>(pictures.size()) * ham::kFrameHeight;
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
            std::fprintf(stderr, "hamconv-cli: %d of %d pictures done", done, static_cast<int>(pictures.size()));
            // Only the standard encoder goes row by row; the others report whole pictures.
            if (options.encoder == ham::Encoder::Standard) {
                std::fprintf(stderr, ", %ld%%", 100 * state.rowsStarted() / totalRows);
            }
        }
        std::fflush(stderr);
    }
    return state.failed();
}

}  // namespace hamconv::cli

#include "cli/batch_conversion.h"

#include "conversion/conversion_run.h"

#include <QMutex>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <exception>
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

void convertOne(const QString& path, const ham::EncoderSettings& settings, BatchState& state) {
    QString failure;
    try {
        // Rows come one by one from the standard encoder and band by band from the others.
        (void)convertPicture(
            path,
            [&state, last = -1](int row) mutable {
                state.rowsStarted(row - last);
                last = row;
                return true;
            },
            settings);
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
    QThreadPool pool;
    pool.setMaxThreadCount(options.jobs);
    for (const QString& path : pictures) {
        pool.start([path, &options, &state] { convertOne(path, {options.encoder, options.dither}, state); });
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
            std::fprintf(stderr, "hamconv-cli: %d of %d pictures done, %ld%%", done,
                         static_cast<int>(pictures.size()), 100 * state.rowsStarted() / totalRows);
        }
        std::fflush(stderr);
    }
    return state.failed();
}

}  // namespace hamconv::cli

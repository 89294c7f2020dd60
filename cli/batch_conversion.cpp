#include "cli/batch_conversion.h"

#include "conversion/file_names.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/memory_budget.h"
#include "conversion/reading/picture_limits.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThreadPool>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>
#include <sys/resource.h>
#include <vector>

namespace hamconv::cli {
namespace {

void printFailure(const QString& path, const QString& message) {
    std::fprintf(stderr, "hamconv-cli: %s: %s\n", qUtf8Printable(shownText(path)), qUtf8Printable(shownText(message)));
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

// The signal that asked the batch to stop, or 0. A signal ends the batch
// between steps rather than at once, so that no temporary output is left
// behind where the folder needs one (no O_TMPFILE) and no output is cut short.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void askToStop(int signal) {
    if (gStopSignal != 0) {
        // Asked again: end now.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    gStopSignal = signal;
}

bool stopAsked() { return gStopSignal != 0; }

// While it lives, SIGINT, SIGTERM and SIGHUP ask the batch to stop; one that is ignored stays so.
class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = askToStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction& earlier = earlier_[i];
            if (::sigaction(kSignals[i], nullptr, &earlier) == 0 && earlier.sa_handler != SIG_IGN) {
                ::sigaction(kSignals[i], &action, nullptr);
            }
        }
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], &earlier_[i], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction earlier_[std::size(kSignals)] {};
};

// Each picture at work holds a few descriptors: its thread's wakeup, the
// picture while it is read, the output's folder and file. Past the process's
// limit, threads cannot even start; and past a few hundred they only share
// the same cores and the same memory.
constexpr int kDescriptorsPerJob = 8;
constexpr int kDescriptorsOfTheProgram = 64;
constexpr int kMaxJobs = 256;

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
                return !stopAsked();
            },
            options.encoding, options.fit, output,
            [&budget, &memory](QSize size, std::int64_t bytes) {
                if (stopAsked()) {
                    throw ConversionError(QStringLiteral("Stopped"));
                }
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
    // Once the batch is asked to stop, what fails is only what was stopped.
    state.finished(path, stopAsked() ? QString() : failure);
}

QString outputFor(const QString& picture, const BatchOptions& options) {
    return outputPathFor(options.outputDir.isEmpty() ? picture
                                                     : QDir(options.outputDir).filePath(QFileInfo(picture).fileName()),
                         options.encoding.format);
}

// One spelling for every path to the same place, so that "a/x.png.ham" and
// "./a/x.png.ham" are seen to be one file.
QString placeOf(const QString& output) {
    const QFileInfo info(output);
    char* folder = ::realpath(nativePath(info.absolutePath()).constData(), nullptr);
    if (folder == nullptr) {
        return info.absoluteFilePath();
    }
    const QString place = QDir(pathFromNative(folder)).filePath(info.fileName());
    std::free(folder);
    return place;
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

int jobsThatFit(int asked) {
    int jobs = std::min(asked, kMaxJobs);
    rlimit descriptors {};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
        const auto room = static_cast<std::int64_t>(descriptors.rlim_cur) - kDescriptorsOfTheProgram;
        jobs = static_cast<int>(std::min<std::int64_t>(jobs, room / kDescriptorsPerJob));
    }
    return std::max(jobs, 1);
}

int convertBatch(const QStringList& pictures, const BatchOptions& options) {
    const StopSignals stopSignals;
    BatchState state;
    MemoryBudget budget(kBatchMemoryBytes);
    QThreadPool pool;
    pool.setMaxThreadCount(jobsThatFit(options.jobs));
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

    const long totalRows = std::max(1L, static_cast<long>(pictureAt.size()) * options.encoding.size.height);
    bool running = true;
    while (running) {
        running = !pool.waitForDone(100);
        if (stopAsked()) {
            pool.clear();  // the pictures not started; those at work stop at their next row
        }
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
    if (const int signal = gStopSignal; signal != 0) {
        if (options.showProgress) {
            std::fputs("\n", stderr);
        }
        // Ends as the signal would have ended it.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    const int failed = state.failed();
    if (options.showProgress) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(batchSummary(static_cast<int>(pictures.size()) - failed, failed)));
    }
    return failed;
}

}  // namespace hamconv::cli

#include "cli/batch_conversion.h"

#include "conversion/file_names.h"
#include "conversion/memory.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/memory_budget.h"
#include "conversion/run/palette_options.h"
#include "conversion/reading/picture_limits.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>
#include <sys/resource.h>
#include <system_error>
#include <thread>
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
        {
            QMutexLocker lock(&mutex_);
            ++done_;
            if (!failure.isNull()) {
                unreported_.emplace_back(path, failure);
                ++failed_;
            }
        }
        changed_.notify_all();
    }

    // The workers still at work: the batch is over when none is.
    void workerStarted() { workers_.fetch_add(1); }
    void workerEnded() {
        workers_.fetch_sub(1);
        changed_.notify_all();
    }
    // Waits until a picture is done or the workers are, at most the time given; whether any works on.
    bool waitForNews(std::chrono::milliseconds most) {
        std::unique_lock lock(newsMutex_);
        changed_.wait_for(lock, most);
        return workers_.load() > 0;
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
    std::atomic<int> workers_{0};
    std::mutex newsMutex_;
    std::condition_variable changed_;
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

// Under a limit on the process's address space (ulimit -v), the batch's share
// is what the limit leaves, less room for the workers' stacks and the libraries.
std::int64_t batchMemory(int jobs) {
    const std::int64_t left = addressSpaceLeft();
    if (left == INT64_MAX) {
        return kBatchMemoryBytes;
    }
    return std::clamp<std::int64_t>(left - kThreadRoomBytes * jobs, 0, kBatchMemoryBytes);
}

// What a picture about to be decoded must wait for: room in the batch's memory.
Picture::BeforeDecoding waitForMemory(MemoryBudget& budget, std::optional<MemoryBudget::Reservation>& memory) {
    return [&budget, &memory](QSize size, std::int64_t bytes) {
        if (stopAsked()) {
            throw ConversionError(QStringLiteral("Stopped"));
        }
        memory = budget.reserve(bytes);
        if (!memory) {
            // More than any batch gives, or more than this process may have at all.
            throw bytes > kBatchMemoryBytes
                ? ConversionError(QString::fromStdString(tooLargeMessage(size.width(), size.height())))
                : notEnoughMemory();
        }
    };
}

// The message of a picture's failure, or a null string if work succeeded.
template <typename Work>
QString failureOf(Work&& work) {
    try {
        work();
    } catch (const ConversionError& e) {
        return e.messageWithReason();
    } catch (const std::bad_alloc&) {
        return notEnoughMemoryMessage();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}

void convertOne(const QString& path, const QString& output, const BatchOptions& options, BatchState& state,
                MemoryBudget& budget) {
    const QString failure = failureOf([&] {
        std::optional<MemoryBudget::Reservation> memory;  // held until the file is written
        // Rows come one by one from the standard encoder and band by band from the others.
        (void)convertPicture(
            path,
            [&state, last = -1](int row) mutable {
                state.rowsStarted(row - last);
                last = row;
                return !stopAsked();
            },
            options.encoding, options.fit, output, waitForMemory(budget, memory), options.raw);
    });
    // Once the batch is asked to stop, what fails is only what was stopped.
    state.finished(path, stopAsked() ? QString() : failure);
}

// Reads a picture into a tally of the batch's colours. A picture that cannot
// be read is reported as failed (and done), and gives false.
bool tallyOne(const QString& path, const BatchOptions& options, BatchState& state, MemoryBudget& budget,
              ham::ColourTally& tally) {
    const QString failure = failureOf([&] {
        std::optional<MemoryBudget::Reservation> memory;
        withinMemory([&] {
            const Picture picture = Picture::load(path, options.fit, waitForMemory(budget, memory),
                                                  frameShapeFor(options.encoding));
            tally.add(ham::adjustedTone(picture.frame(), options.encoding.tone));
        });
    });
    state.rowsStarted(options.encoding.size.height);
    if (failure.isNull() || stopAsked()) {
        return !stopAsked();
    }
    state.finished(path, failure);
    return false;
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

namespace {

// Runs job(worker, i) for every i below count on up to jobs workers, while this thread
// prints failures as they come and, with showProgress, the progress line.
template <typename Job>
void runWorkers(std::size_t count, int jobs, const Job& job, BatchState& state, const BatchOptions& options,
                int pictures, long totalRows) {
    std::atomic<std::size_t> next{0};
    const auto worker = [&](int number) {
        for (std::size_t i; !stopAsked() && (i = next.fetch_add(1)) < count;) {
            job(number, i);
        }
        state.workerEnded();
    };
    // As many workers as can be started: a thread refused for want of memory
    // or of threads leaves the work to the others, or to this thread alone.
    std::vector<std::thread> workers;
    for (int i = 0; i < jobs && static_cast<std::size_t>(i) < count; ++i) {
        state.workerStarted();
        try {
            workers.emplace_back(worker, i);
        } catch (const std::system_error&) {
            state.workerEnded();
            break;
        }
    }
    if (workers.empty() && count > 0) {
        state.workerStarted();
        worker(0);
    }

    bool running = true;
    while (running) {
        // Once asked to stop, the workers start no other picture; those at work stop at their next row.
        running = state.waitForNews(std::chrono::milliseconds(100));
        auto [failures, done] = state.takeNews();
        if (options.showProgress) {
            std::fputs("\r\033[K", stderr);  // clear the progress line before printing over it
        }
        for (const auto& [path, message] : failures) {
            printFailure(path, message);
        }
        if (options.showProgress && running) {
            std::fprintf(stderr, "hamconv-cli: %d of %d pictures done, %ld%%", done, pictures,
                         100 * state.rowsStarted() / totalRows);
        }
        std::fflush(stderr);
    }
    for (std::thread& thread : workers) {
        thread.join();
    }
}

}  // namespace

int convertBatch(const QStringList& pictures, const BatchOptions& options) {
    // The palette is never written over a picture of the batch or one of its
    // outputs (which would then overwrite it), nor through a link: refused before any work.
    if (options.sharedPalette && !options.writePalette.isEmpty()) {
        const QString palettePlace = placeOf(options.writePalette);
        const QString failure = failureOf([&] {
            for (const QString& picture : pictures) {
                checkOutputPath(options.writePalette, picture);
                if (placeOf(outputFor(picture, options)) == palettePlace) {
                    throw ConversionError::unableToWrite(
                        options.writePalette,
                        QStringLiteral("it is where \"%1\" of the same batch is written").arg(picture));
                }
            }
        });
        if (!failure.isNull()) {
            printFailure(options.writePalette, failure);
            return 1;
        }
    }
    const StopSignals stopSignals;
    BatchState state;
    const int jobs = jobsThatFit(options.jobs);
    MemoryBudget budget(batchMemory(jobs));
    // Two pictures with one output: the second is refused before any work
    // starts, so which one is written does not depend on the threads' timing.
    // An output that is itself a picture of the batch (a HAM file converted
    // again) would change while that picture is read: refused too.
    QSet<QString> picturePlaces;
    for (const QString& path : pictures) {
        picturePlaces.insert(placeOf(path));
    }
    QHash<QString, QString> pictureAt;
    std::vector<std::pair<QString, QString>> work;  // picture, output
    for (const QString& path : pictures) {
        const QString output = outputFor(path, options);
        const QString place = placeOf(output);
        if (const auto first = pictureAt.constFind(place); first != pictureAt.constEnd()) {
            state.finished(path, ConversionError::unableToWrite(
                                     output, QStringLiteral("\"%1\" in the same batch has the same name").arg(*first))
                                     .message());
            continue;
        }
        if (picturePlaces.contains(place)) {
            state.finished(path, ConversionError::unableToWrite(
                                     output, QStringLiteral("it is a picture of the same batch")).message());
            continue;
        }
        pictureAt.insert(place, path);
        work.emplace_back(path, output);
    }

    const int count = static_cast<int>(pictures.size());
    const long passes = options.sharedPalette ? 2 : 1;
    const long totalRows = std::max(1L, passes * static_cast<long>(pictureAt.size()) * options.encoding.size.height);
    BatchOptions converting = options;
    bool paletteFailed = false;
    if (options.sharedPalette) {
        // Each worker tallies the pictures it reads; the tallies add up alike in any order.
        std::vector<ham::ColourTally> tallies(static_cast<std::size_t>(jobs),
                                              ham::ColourTally(ham::ColourTally::Frames::Most));
        std::vector<char> read(work.size(), 0);
        runWorkers(
            work.size(), jobs,
            [&](int worker, std::size_t i) {
                read[i] = tallyOne(work[i].first, options, state, budget, tallies[static_cast<std::size_t>(worker)]);
            },
            state, options, count, totalRows);
        std::vector<std::pair<QString, QString>> readable;
        for (std::size_t i = 0; i < work.size(); ++i) {
            if (read[i] != 0) {
                readable.push_back(work[i]);
            }
        }
        work = std::move(readable);
        ham::ColourTally tally(ham::ColourTally::Frames::Most);
        for (const ham::ColourTally& each : tallies) {
            tally.add(each);
        }
        const ham::DecodingModel& model = ham::modelOf(options.encoding.format);
        const ham::Palette shared =
            tally.palette(model, options.encoding.palette, 0, {}, ham::ColourTally::kSharedIterations);
        converting.encoding.palette = {};
        for (int k = 0; k < model.paletteSize; ++k) {
            converting.encoding.palette.hold(k, shared[static_cast<std::size_t>(k)]);
        }
        if (!options.writePalette.isEmpty() && !stopAsked() && !tally.empty()) {
            const QString failure = failureOf([&] {
                writeGimpPalette(std::span(shared).first(static_cast<std::size_t>(model.paletteSize)),
                                 options.writePalette);
            });
            if (!failure.isNull()) {
                printFailure(options.writePalette, failure);
                paletteFailed = true;
            }
        }
    }
    runWorkers(
        work.size(), jobs,
        [&](int, std::size_t i) { convertOne(work[i].first, work[i].second, converting, state, budget); }, state,
        options, count, totalRows);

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
        std::fprintf(stderr, "%s\n", qUtf8Printable(batchSummary(count - failed, failed)));
    }
    return failed + (paletteFailed ? 1 : 0);
}

}  // namespace hamconv::cli

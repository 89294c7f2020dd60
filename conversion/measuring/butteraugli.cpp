#include "conversion/measuring/butteraugli.h"

#include <jxl/butteraugli.h>
#include <jxl/butteraugli_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace ham {
namespace {

std::vector<std::uint8_t> rgbBytes(const Frame& frame) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(3 * frame.size().pixels());
    for (const ColourValue v : frame.pixels()) {
        bytes.push_back(static_cast<std::uint8_t>(redOf(v)));
        bytes.push_back(static_cast<std::uint8_t>(greenOf(v)));
        bytes.push_back(static_cast<std::uint8_t>(blueOf(v)));
    }
    return bytes;
}

// One thread a core when threads can be had, at most 8.
std::size_t threadCount() { return std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8); }

constexpr std::int64_t kMiB = 1024 * 1024;

}  // namespace

std::int64_t butteraugliPeakBytes(FrameSize size) {
    return 300 * static_cast<std::int64_t>(size.pixels()) + 96 * kMiB +
           8 * kMiB * static_cast<std::int64_t>(threadCount());
}

Butteraugli butteraugli(const Frame& original, const Frame& changed) {
    if (original.size() != changed.size()) {
        throw std::invalid_argument("butteraugli compares pictures of one size");
    }
    const JxlButteraugliApiPtr api(JxlButteraugliApiCreate(nullptr));
    if (!api) {
        throw std::runtime_error("butteraugli could not be started");
    }
    JxlButteraugliApiSetIntensityTarget(api.get(), 80.0f);
    // Without threads it works on alone.
    const JxlThreadParallelRunnerPtr runner = JxlThreadParallelRunnerMake(nullptr, threadCount());
    if (runner) {
        JxlButteraugliApiSetParallelRunner(api.get(), JxlThreadParallelRunner, runner.get());
    }
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const std::vector<std::uint8_t> one = rgbBytes(original), two = rgbBytes(changed);
    const FrameSize size = original.size();
    const JxlButteraugliResultPtr result(JxlButteraugliCompute(api.get(), static_cast<std::uint32_t>(size.width),
                                                               static_cast<std::uint32_t>(size.height), &format,
                                                               one.data(), one.size(), &format, two.data(), two.size()));
    if (!result) {
        throw std::runtime_error("butteraugli could not be computed");
    }
    Butteraugli measured{JxlButteraugliResultGetMaxDistance(result.get()), size, {}};
    const float* map = nullptr;
    std::uint32_t stride = 0;
    JxlButteraugliResultGetDistmap(result.get(), &map, &stride);
    measured.map.reserve(size.pixels());
    for (int y = 0; y < size.height; ++y) {
        const float* row = map + static_cast<std::size_t>(y) * stride;
        measured.map.insert(measured.map.end(), row, row + size.width);
    }
    return measured;
}

}  // namespace ham

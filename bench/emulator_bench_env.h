// The emulator benchmarks' process set-up: offscreen unless a platform is
// given, layout scale 1, and the emulator's diagnostic lines kept from the
// figures.
#pragma once

#include <QtGlobal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace emulator_bench {

// Before the application object exists.
inline void prepare_environment() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QORSV_EMULATOR_LOGICAL_PX", "1");
}

// Sends standard output and error to /dev/null, so that the emulator's
// lines do not dominate the figures; returns a descriptor of the original
// output for the report.
inline int silence_diagnostics() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int report_fd = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close(null_fd);
    return report_fd;
}

}  // namespace emulator_bench

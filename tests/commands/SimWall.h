// A wall model pointed at a running panoryx-ppsim, a progress notice that
// records what it was asked to do, and the scripted dialog service: the
// fixture of the command tests.
#pragma once

#include <ProgressRecorder.h>
#include <ScriptedDialogService.h>
#include <SimProcess.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace commandtest {

// Records every notice operation as text (see ProgressRecorder.h).
using ProgressRecorder = testsupport::ProgressRecorder;

struct ProjectorSetup {
    std::vector<uint32_t> offset = {0, 0, 0, 0};
    std::vector<double> polygon; // x, y per point; empty: no polygon
};

class SimWallTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the model from a calinput.cfg naming the simulator's ports.
    std::unique_ptr<panoryx> makeModel(const std::vector<ProjectorSetup> &projectors,
                                       const std::string &extraFrontend = {});
    std::unique_ptr<panoryx> makeModel() { return makeModel({ProjectorSetup{}}); }

    // Event codes of one service, in the order they arrived.
    std::vector<int64_t> codes(const std::string &service) const;

    testsupport::SimProcess sim;
    testsupport::ScratchDir dir;
    testsupport::LogCapture log;
    ScriptedDialogService dialogs;
    ProgressRecorder progress;
    int previousInactivityLimit = 0;
};

} // namespace commandtest

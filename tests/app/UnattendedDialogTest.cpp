// The answers of the unattended dialog service (PANORYX_UNATTENDED=1): it
// confirms nothing, so the console it runs in never agrees by itself to a
// shutdown, a deletion or anything else a box asks about.
#include <UnattendedDialogService.h>

#include <gtest/gtest.h>

namespace {

TEST(UnattendedDialogService, AnswersWithTheButtonThatLeavesThingsAsTheyAre)
{
    const std::pair<DialogButtons, DialogResult> cases[] = {
        {DialogButtons::Ok, DialogResult::Ok},
        {DialogButtons::OkCancel, DialogResult::Cancel},
        {DialogButtons::YesNo, DialogResult::No},
        {DialogButtons::YesNoCancel, DialogResult::Cancel},
        {DialogButtons::RetryCancel, DialogResult::Cancel},
        {DialogButtons::AbortRetryIgnore, DialogResult::Abort},
    };
    UnattendedDialogService service;
    for (const auto &[buttons, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(buttons));
        EXPECT_EQ(service.show(QStringLiteral("Shutdown Projectors and Pixelprocessor?"),
                               QStringLiteral("Shutdown Request"), buttons, DialogIcon::Question),
                  expected);
    }
}

} // namespace

// A video view whose first source cannot be played: the line is printed during construction,
// the signal reaches receivers connected right after it.
#include "support/test_support.h"
#include "tavix/widgets/Video.h"
#include "value_fixture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavix;
using namespace tavix::test;
using namespace tavix::widgets;

using VideoSourceTest = ValueTest;

namespace {
QString line_for(const QString& source, const char* reason) {
    return "FrameStream: cannot play '" + source + "': " + reason;
}
} // namespace

TEST_F(VideoSourceTest, AFailedFirstSourceReachesAReceiverConnectedAfterConstruction) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.mp4");
    struct Case {
        const char* what;
        std::function<FrameStream*()> make;
    };
    const Case cases[] = {
        {"the public class", [&] { return new Video(window.get(), {.source = missing}); }},
        {"the core", [&] { return new FrameStream(window.get(), QVariant(), 320, 240, "Video", 0, 0, missing, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureOutput out;
        FrameStream* v = c.make();
        EXPECT_EQ(out.lines(), QStringList{line_for(missing, "no such file")}) << "printed during construction";
        QSignalSpy failed(v, &FrameStream::sourceFailed);
        EXPECT_EQ(failed.count(), 0) << "not emitted before anyone could connect";
        process_events();
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), "no such file");
        process_events();
        EXPECT_EQ(failed.count(), 1) << "once";
        EXPECT_EQ(out.lines().size(), 1) << "and printed once";

        // A later source reports at once, as it fails.
        v->set_source(dir.path());
        EXPECT_EQ(failed.count(), 2);
        EXPECT_EQ(failed.at(1).at(0).toString(), "not a readable file");
        process_events();
        EXPECT_EQ(failed.count(), 2);
        EXPECT_EQ(out.lines(), (QStringList{line_for(missing, "no such file"), line_for(dir.path(), "not a readable file")}));
        delete v;
    }
}

TEST_F(VideoSourceTest, AFailureOfTheFirstSourceIsDroppedOnceAnotherIsSet) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.mp4");
    CaptureOutput out;
    auto* v = new Video(window.get(), {.source = missing});
    QSignalSpy failed(v, &FrameStream::sourceFailed);
    v->set_source("");
    process_events();
    EXPECT_EQ(failed.count(), 0) << "the source set last plays nothing and fails nothing";
    EXPECT_EQ(out.lines(), QStringList{line_for(missing, "no such file")});

    // A view destroyed before the event loop runs takes its pending signal with it.
    QPointer<Video> gone = new Video(window.get(), {.source = missing});
    delete gone.data();
    EXPECT_NO_FATAL_FAILURE(process_events());
    EXPECT_TRUE(gone.isNull());
}

/*
 * Checks TShellDragDrop, which makes a target widget accept drops of local files and passes Qt
 * drag events on to its OnDragEnter, OnDragOver, OnDrop and OnDragLeave handlers, and checks the
 * TDragType helpers beside it. Files builds mime data of file URLs, and Drag sends one enter, move
 * and drop to a widget, then reads back whether the events were taken and with which action. Each
 * test calls Loaded after construction and before any event is sent. The handlers get the dragged
 * paths, the key state, a point and a TDragType they may change, and that type decides whether a
 * drag or a drop is accepted.
 */
#include "components/C_ShellDragDrop.h"

#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

std::unique_ptr<QMimeData> Files(const QStringList& APaths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : APaths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Sends enter, move and drop of one drag to the widget; returns whether the drop was taken.
struct TDragResult {
    // Read from the enter and the drop after delivery; the move event's outcome is not kept.
    bool EnterAccepted = false;
    Qt::DropAction EnterAction = Qt::IgnoreAction;
    bool DropAccepted = false;
    Qt::DropAction DropAction = Qt::IgnoreAction;
};

// Enter carries ControlModifier while move and drop carry none, so the keys a handler reports on
// enter can be told apart. The events only point at AData, so it must outlive this call.
TDragResult Drag(QWidget& ATarget, const QMimeData& AData, Qt::DropActions AActions) {
    TDragResult result;
    const QPoint point(10, 10);
    QDragEnterEvent enter(point, AActions, &AData, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(&ATarget, &enter);
    result.EnterAccepted = enter.isAccepted();
    result.EnterAction = enter.dropAction();
    QDragMoveEvent move(point + QPoint(5, 5), AActions, &AData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&ATarget, &move);
    QDropEvent drop(QPointF(point), AActions, &AData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&ATarget, &drop);
    result.DropAccepted = drop.isAccepted();
    result.DropAction = drop.dropAction();
    return result;
}

} // namespace

// DragTypeValue maps enum index i to values[i], for example index 4 to 6 and index 6 to 8.
TEST(DragType, ValuesAndProposals) {
    const int values[] = {0, 1, 2, 4, 6, 7, 8};
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(DragTypeValue(TDragType(i)), values[i]);
    using enum TDragType;
    EXPECT_EQ(ProposeDragType(DT_COPY, 1 | 2 | 4, false), DT_COPY);
    // When the handler proposes DT_NONE, the one bit in the mask decides: 2 gives DT_MOVE, 4
    // DT_LINK, 8 DT_NOIMAGE, and 0 leaves DT_NONE.
    EXPECT_EQ(ProposeDragType(DT_NONE, 2, false), DT_MOVE);
    EXPECT_EQ(ProposeDragType(DT_NONE, 4, false), DT_LINK);
    EXPECT_EQ(ProposeDragType(DT_NONE, 8, false), DT_NOIMAGE);
    EXPECT_EQ(ProposeDragType(DT_NONE, 0, false), DT_NONE);
    // With the last argument true, DT_COPY offered within 1|2|4 turns into DT_WARNING, bit 8 in
    // the mask gives DT_NOIMAGE instead, and DT_MOVE with an empty mask is kept.
    EXPECT_EQ(ProposeDragType(DT_COPY, 1 | 2 | 4, true), DT_WARNING);
    EXPECT_EQ(ProposeDragType(DT_COPY, 8 | 1, true), DT_NOIMAGE);
    EXPECT_EQ(ProposeDragType(DT_MOVE, 0, true), DT_MOVE);
}

// On entering, the handler sees both paths and the keys Ctrl plus left button, and sets a
// description; the drop handler gets the same paths.
TEST(ShellDragDrop, HandsTheDraggedPathsToItsEvents) {
    const fixtures::TTempDir dir;
    QWidget target;
    TShellDragDrop drop(&target);
    // acceptDrops and Enabled are checked only after Loaded has registered the target.
    drop.Loaded();
    ASSERT_TRUE(drop.Enabled());
    EXPECT_EQ(drop.Target(), &target);
    EXPECT_TRUE(target.acceptDrops());

    QStringList entered;
    TDragDropKeys enterKeys = 0;
    TDragType proposedOnDrop = TDragType::DT_NONE;
    QStringList dropped;
    int left = 0;
    drop.OnDragEnter = [&](TShellDragDrop& ASender, const QStringList& AValues, TDragDropKeys AKeys,
                           const QPoint&, TDragType& AType) {
        entered = AValues;
        enterKeys = AKeys;
        ASender.SetDescription(QStringLiteral("Select catalog"));
        EXPECT_EQ(AType, TDragType::DT_COPY);
    };
    drop.OnDrop = [&](TShellDragDrop&, const QStringList& AValues, TDragDropKeys, const QPoint&,
                      TDragType& AType) {
        dropped = AValues;
        proposedOnDrop = AType;
    };
    drop.OnDragLeave = [&](TShellDragDrop&) {
        ++left;
    };

    // A file path and a folder path travel alike; only the path list is in the mime data.
    const QStringList paths = {dir.File(QStringLiteral("a.lrcat")), dir.Path()};
    const auto data = Files(paths);
    const TDragResult result =
        Drag(target, *data, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_EQ(entered, paths);
    EXPECT_EQ(enterKeys, TDragDropKeys(DKS_CONTROL | DKS_LBUTTON));
    EXPECT_EQ(dropped, paths);
    // The enter handler leaves DT_COPY, yet the drop handler is offered DT_WARNING, the same
    // result ProposeDragType gives for DT_COPY with 1|2|4 and its flag set.
    EXPECT_EQ(proposedOnDrop, TDragType::DT_WARNING);
    EXPECT_TRUE(result.EnterAccepted);
    EXPECT_TRUE(result.DropAccepted);
    EXPECT_EQ(drop.ShownDescription(), QString()) << "the description goes with the drop";

    // The same mime data is dragged in again; the description the enter handler sets is shown
    // until the leave event clears it.
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    EXPECT_EQ(drop.ShownDescription(), QStringLiteral("Select catalog"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(&target, &leave);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(drop.ShownDescription(), QString());
}

// The enter handler's AType decides: DT_NONE refuses the drag, DT_LINK takes it with LinkAction,
// and a drop handler that sets DT_NONE leaves the drop unaccepted.
TEST(ShellDragDrop, AHandlerThatRefusesIsHeard) {
    QWidget target;
    TShellDragDrop drop(&target);
    drop.Loaded();
    TDragType onEnter = TDragType::DT_NONE;
    int dropCalls = 0;
    drop.OnDragEnter = [&](TShellDragDrop&, const QStringList&, TDragDropKeys, const QPoint&,
                           TDragType& AType) {
        AType = onEnter;
    };
    drop.OnDrop = [&](TShellDragDrop&, const QStringList&, TDragDropKeys, const QPoint&,
                      TDragType& AType) {
        ++dropCalls;
        AType = TDragType::DT_NONE;
    };
    const auto data = Files({QStringLiteral("/tmp")});
    // Refused on entering: the drag never reaches a drop here.
    const TDragResult refused = Drag(target, *data, Qt::CopyAction);
    EXPECT_FALSE(refused.EnterAccepted);
    EXPECT_EQ(dropCalls, 0);
    // Taken on entering, refused on dropping.
    onEnter = TDragType::DT_LINK;
    // Link is among the offered actions here, so DT_LINK can be granted on entering.
    const TDragResult dropped = Drag(target, *data, Qt::CopyAction | Qt::LinkAction);
    EXPECT_TRUE(dropped.EnterAccepted);
    EXPECT_EQ(dropped.EnterAction, Qt::LinkAction);
    EXPECT_EQ(dropCalls, 1);
    EXPECT_FALSE(dropped.DropAccepted);

    // A drag of text carries no files: nothing is asked.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // Text without URLs is refused before any handler runs, so dropCalls stays at 1.
    const TDragResult textResult = Drag(target, text, Qt::CopyAction);
    EXPECT_FALSE(textResult.EnterAccepted);
    EXPECT_EQ(dropCalls, 1);
}

// SetBuildListOnEnter(false) is set before Loaded; the enter handler then gets an empty list while
// the drop still gets the paths.
TEST(ShellDragDrop, WithoutTheListOnEnterTheDropBuildsIt) {
    QWidget target;
    TShellDragDrop drop(&target);
    drop.SetBuildListOnEnter(false);
    drop.Loaded();
    // A sentinel that turns empty only if OnDragEnter runs and receives an empty list.
    QStringList onEnter = {QStringLiteral("not called")};
    QStringList onDrop;
    drop.OnDragEnter = [&](TShellDragDrop&, const QStringList& AValues, TDragDropKeys,
                           const QPoint&, TDragType&) {
        onEnter = AValues;
    };
    drop.OnDrop = [&](TShellDragDrop&, const QStringList& AValues, TDragDropKeys, const QPoint&,
                      TDragType&) {
        onDrop = AValues;
    };
    const auto data = Files({QStringLiteral("/tmp/x.lrcat")});
    Drag(target, *data, Qt::CopyAction);
    EXPECT_EQ(onEnter, QStringList());
    EXPECT_EQ(onDrop, QStringList({"/tmp/x.lrcat"}));
}

// Enabled follows the target's acceptDrops. SetTarget moves the registration and keeps the enabled
// state, and a target that is destroyed clears Target and disables the component.
TEST(ShellDragDrop, EnabledAndTargetFollowTheRegistration) {
    QWidget first;
    QWidget second;
    TShellDragDrop drop(&first);
    drop.Loaded();
    drop.SetEnabled(false);
    EXPECT_FALSE(drop.Enabled());
    EXPECT_FALSE(first.acceptDrops());
    drop.SetEnabled(true);
    EXPECT_TRUE(first.acceptDrops());

    drop.SetTarget(&second); // moves the registration
    EXPECT_FALSE(first.acceptDrops());
    EXPECT_TRUE(second.acceptDrops());
    EXPECT_TRUE(drop.Enabled());

    {
        // This widget dies at the end of the scope while it is still the registered target.
        auto doomed = std::make_unique<QWidget>();
        drop.SetTarget(doomed.get());
        EXPECT_TRUE(doomed->acceptDrops());
    }
    EXPECT_EQ(drop.Target(), nullptr);
    EXPECT_FALSE(drop.Enabled());
}

// A drag over an editable child is the target's: the child inserts nothing, the handler
// decides, and an effect the source does not offer is refused.
TEST(ShellDragDrop, TheTargetsChildrenAreCovered) {
    QWidget target;
    // The line edit is a child of target and takes text drops on its own; its text must stay as it
    // is.
    auto* edit = new QLineEdit(QStringLiteral("/home/ana/out/"), &target);
    TShellDragDrop drop(&target);
    drop.Loaded();
    QStringList dropped;
    QPoint droppedAt;
    drop.OnDragEnter = [](TShellDragDrop&, const QStringList&, TDragDropKeys, const QPoint&,
                          TDragType& AType) {
        AType = TDragType::DT_COPY;
    };
    // The same handler answers moves, so Copy stays chosen across the move event.
    drop.OnDragOver = drop.OnDragEnter;
    drop.OnDrop = [&](TShellDragDrop&, const QStringList& AValues, TDragDropKeys,
                      const QPoint& APoint, TDragType& AType) {
        dropped = AValues;
        droppedAt = APoint;
        AType = TDragType::DT_COPY;
    };
    // The child sits at (30,40), so the drop at (10,10) in the child must come out at (40,50) in
    // the target's coordinates.
    edit->move(30, 40);
    const auto data = Files({QStringLiteral("/tmp/x.lrcat")});
    // Text is added so that the line edit would have something to insert if it handled the drop
    // itself.
    data->setText(QStringLiteral("file:///tmp/x.lrcat"));
    const TDragResult copied = Drag(*edit, *data, Qt::CopyAction | Qt::MoveAction);
    EXPECT_TRUE(copied.DropAccepted);
    EXPECT_EQ(copied.DropAction, Qt::CopyAction);
    EXPECT_EQ(dropped, QStringList({"/tmp/x.lrcat"}));
    EXPECT_EQ(droppedAt, QPoint(40, 50)) << "in the target's coordinates";
    EXPECT_EQ(edit->text(), QStringLiteral("/home/ana/out/"));

    // Only Move is offered while the handler asks for Copy, so both the enter and the drop are
    // refused.
    const TDragResult moveOnly = Drag(*edit, *data, Qt::MoveAction);
    EXPECT_FALSE(moveOnly.EnterAccepted);
    EXPECT_FALSE(moveOnly.DropAccepted);
    EXPECT_EQ(edit->text(), QStringLiteral("/home/ana/out/"));
}

#pragma once

#include <QComboBox>
#include <QLabel>
#include <QWidget>

class QGroupBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vantrel {

// A status line that cuts a long text in the middle, where a path has its least telling part.
class TStatusLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* AEvent) override;
};

// An editable path box with a history drop-down: grey cue text when empty, folder-name
// completion, and the whole path as its hint when the box is too narrow to show it.
class TPathBox : public QComboBox {
public:
    TPathBox(const QString& ACue, bool ALongPathHint, QWidget* AParent = nullptr);
    QString Text() const { return currentText(); }
    void SetText(const QString& AText) { setEditText(AText); }
    QStringList Items() const;
    void SetItems(const QStringList& AItems);

protected:
    bool event(QEvent* AEvent) override;

private:
    bool FLongPathHint;
};

// What every tool page has below its own groups: the "Status" group with its status line and
// progress bar, the "Log" group with the read-only log, and the start button.
class TToolPage : public QWidget {
public:
    QPlainTextEdit* Log() const { return FLog; }
    TStatusLabel* Status() const { return FStatus; }
    QProgressBar* Progress() const { return FProgress; }
    QPushButton* StartButton() const { return FStart; }
    // The caption of the start button while no job runs: "Extract" or "Convert".
    const QString& StartCaption() const { return FStartCaption; }

    // The progress bar: its maximum, its position, and the marquee style of a wait whose
    // length is unknown (the maximum comes back with the normal style).
    void SetProgressMax(int AMax);
    void SetProgressPosition(int APosition);
    void SetMarquee(bool AMarquee);
    bool Marquee() const { return FMarquee; }
    int ProgressMax() const { return FProgressMax; }

protected:
    TToolPage(const QString& AStartCaption, QWidget* AParent);
    QVBoxLayout* Layout() const { return FLayout; }
    QGroupBox* AddGroup(const QString& ATitle);
    // Adds the status and log groups and the start button, after the page's own groups.
    void AddStatusLogAndStart();

private:
    QVBoxLayout* FLayout;
    QString FStartCaption;
    TStatusLabel* FStatus = nullptr;
    QProgressBar* FProgress = nullptr;
    QPlainTextEdit* FLog = nullptr;
    QPushButton* FStart = nullptr;
    int FProgressMax = 100;
    bool FMarquee = false;
};

} // namespace vantrel

/*
 * Builds the three tool pages and the About page in their constructors. Each tool page creates its
 * widgets in the initializer list, lays out a path group and an Options grid through AddGroup, and
 * sets the starting values. It then calls AddStatusLogAndStart so the shared status, log and start
 * button come last. TConvertPage also keeps the moved-root text and relabels its count whenever
 * the text is set.
 */
#include "app/F_ToolPages.h"

#include "app/U_CheckListEdit.h"
#include "app/U_Pictures.h"
#include "tools/Various_utils.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vantrel {

namespace {

const QString CatalogCue = QStringLiteral("Select catalog...");
const QString FolderCue = QStringLiteral("Select folder...");

// The fixed 28-pixel width keeps the "..." button small beside its stretching path box.
QPushButton* PickerButton() {
    auto* button = new QPushButton(QStringLiteral("..."));
    button->setFixedWidth(28);
    return button;
}

// A group holding one path box and its "..." button.
void AddPathGroup(QGroupBox* AGroup, TPathBox* ABox, QPushButton* AButton) {
    // The path box gets stretch 1, so all width beyond the button goes to it.
    auto* layout = new QHBoxLayout(AGroup);
    layout->addWidget(ABox, 1);
    layout->addWidget(AButton);
}

} // namespace

// Only the catalog box shows its full path as a hint when too narrow; the destination box does
// not. Metadata extraction starts checked and keeping folders starts unchecked.
TExtractPreviewsPage::TExtractPreviewsPage(QWidget* AParent)
    : TToolPage(QStringLiteral("Extract"), AParent),
      cbCatalogExtractPreviews(new TPathBox(CatalogCue, true)),
      btOpenExtractPreviews(PickerButton()),
      lbDestination(new QLabel(QStringLiteral("Destination Folder:"))),
      cbExtractDestination(new TPathBox(FolderCue, false)), btDestination(PickerButton()),
      ckExtractMetadata(new QCheckBox(QStringLiteral("Extract Metadata"))),
      ckKeepFolders(new QCheckBox(QStringLiteral("Keep the catalog's folders"))) {
    AddPathGroup(AddGroup(QStringLiteral("Catalog")), cbCatalogExtractPreviews,
                 btOpenExtractPreviews);
    auto* options = new QGridLayout(AddGroup(QStringLiteral("Options")));
    // Rows 0, 2 and 3 span both columns; row 1 puts the destination box in the stretching column 0
    // and its button in column 1.
    options->addWidget(lbDestination, 0, 0, 1, 2);
    options->addWidget(cbExtractDestination, 1, 0);
    options->addWidget(btDestination, 1, 1);
    options->addWidget(ckExtractMetadata, 2, 0, 1, 2);
    options->addWidget(ckKeepFolders, 3, 0, 1, 2);
    options->setColumnStretch(0, 1);
    cbExtractDestination->setToolTip(QStringLiteral("Use %catalog% to insert catalog name"));
    ckExtractMetadata->setChecked(true);
    ckKeepFolders->setToolTip(
        QStringLiteral("Write each JPEG into <root folder>/<path>/ below the destination, as the "
                       "catalog keeps the image, so that images of the same name stay apart"));
    AddStatusLogAndStart();
}

TRatingsPage::TRatingsPage(QWidget* AParent)
    : TToolPage(QStringLiteral("Extract"), AParent), cbRatingsFolder(new TPathBox(FolderCue, true)),
      btFolderRatings(PickerButton()), lbExtractSrcFormats(new QLabel(QStringLiteral("Formats:"))),
      ckExtractRaw(new QCheckBox(QStringLiteral("RAW"))),
      ckExtractJpeg(new QCheckBox(QStringLiteral("JPEG"))),
      ckExtractTiff(new QCheckBox(QStringLiteral("TIFF"))),
      ckExtractCustom(new QCheckBox(QStringLiteral("Custom:"))),
      edExtractCustomFormats(new QLineEdit),
      ckExtractFullXmp(new QCheckBox(QStringLiteral("Extract full XMP metadata"))),
      ckFullSidecarNames(
          new QCheckBox(QStringLiteral("Name sidecars IMG_0001.CR2.xmp (darktable, digiKam)"))) {
    AddPathGroup(AddGroup(QStringLiteral("Image Folder")), cbRatingsFolder, btFolderRatings);
    auto* options = new QGridLayout(AddGroup(QStringLiteral("Options")));
    auto* formats = new QHBoxLayout;
    // The static_casts give the braced list a single element type, QWidget*, which the mix of
    // QLabel* and QCheckBox* could not deduce.
    for (QWidget* widget :
         {static_cast<QWidget*>(lbExtractSrcFormats), static_cast<QWidget*>(ckExtractRaw),
          static_cast<QWidget*>(ckExtractJpeg), static_cast<QWidget*>(ckExtractTiff),
          static_cast<QWidget*>(ckExtractCustom)})
        formats->addWidget(widget);
    formats->addWidget(edExtractCustomFormats, 1);
    options->addLayout(formats, 0, 0);
    options->addWidget(ckExtractFullXmp, 1, 0);
    options->addWidget(ckFullSidecarNames, 2, 0);
    const QString customHint =
        QStringLiteral("Custom extensions separated by comma, example: .jpg, .tif");
    ckExtractCustom->setToolTip(customHint);
    edExtractCustomFormats->setToolTip(customHint);
    ckExtractFullXmp->setToolTip(
        QStringLiteral("Extract full XMP metadata instead of just rating"));
    ckFullSidecarNames->setToolTip(
        QStringLiteral("Keep the image's extension in the sidecar's name, where darktable and "
                       "digiKam look; unchecked, sidecars are named IMG_0001.xmp as Lightroom "
                       "and Capture One name them"));
    // RAW is the only format checked at first, and the custom extension box starts disabled.
    ckExtractRaw->setChecked(true);
    edExtractCustomFormats->setEnabled(false);
    // Room for a few extensions in any font, so the box never shrinks to a stub.
    edExtractCustomFormats->setMinimumWidth(
        edExtractCustomFormats->fontMetrics().horizontalAdvance(QStringLiteral(".cr2, .tif")) + 12);
    AddStatusLogAndStart();
}

TConvertPage::TConvertPage(QWidget* AParent)
    : TToolPage(QStringLiteral("Convert"), AParent),
      cbCatalogConvert(new TPathBox(CatalogCue, true)), btOpenConvert(PickerButton()),
      lbOriginals(new QLabel(QStringLiteral("Raw originals:"))), cbOriginals(new QComboBox),
      cleRatings(new TCheckListEdit({QStringLiteral("None"), QStringLiteral("1 star"),
                                     QStringLiteral("2 stars"), QStringLiteral("3 stars"),
                                     QStringLiteral("4 stars"), QStringLiteral("5 stars")})),
      lbQuality(new QLabel(QStringLiteral("JPEG Quality:"))), seQuality(new QSpinBox),
      ckIncludeTiff(new QCheckBox(QStringLiteral("Include TIFF"))),
      ckEXIF(new QCheckBox(QStringLiteral("Copy EXIF"))),
      ckBackupCatalog(new QCheckBox(QStringLiteral("Backup Catalog"))), lbRootMappings(new QLabel),
      btRootMappings(new QPushButton(QStringLiteral("Moved Roots..."))) {
    AddPathGroup(AddGroup(QStringLiteral("Catalog")), cbCatalogConvert, btOpenConvert);
    auto* options = new QGridLayout(AddGroup(QStringLiteral("Options")));
    // Item order fixes the indices: 0 recycles, 1 deletes, 2 keeps; index 0 is current by default.
    cbOriginals->addItems(
        {QStringLiteral("Move to Recycle Bin"), QStringLiteral("Delete"), QStringLiteral("Keep")});
    // Quality runs from 1 to 100 and starts at 90.
    seQuality->setRange(1, 100);
    seQuality->setValue(90);
    options->addWidget(lbOriginals, 0, 0);
    options->addWidget(cbOriginals, 0, 1);
    options->addWidget(new QLabel(QStringLiteral("Ratings:")), 1, 0);
    options->addWidget(cleRatings, 1, 1);
    options->addWidget(lbQuality, 2, 0);
    options->addWidget(seQuality, 2, 1);
    options->addWidget(ckIncludeTiff, 0, 2);
    options->addWidget(ckEXIF, 1, 2);
    options->addWidget(ckBackupCatalog, 2, 2);
    options->addWidget(lbRootMappings, 3, 0, 1, 2);
    options->addWidget(btRootMappings, 3, 2);
    // Column 1, which holds the combo box, check list and spin box, takes the extra width.
    options->setColumnStretch(1, 1);
    for (QCheckBox* box : {ckIncludeTiff, ckEXIF, ckBackupCatalog})
        box->setChecked(true);
    // CheckListChecked reads "0" as index 0, so only "None" starts checked.
    cleRatings->SetText(QStringLiteral("0"));
    // Sets the empty text so the label reads "Moved root folders: none" from the start.
    SetRootMappings(QString());
    AddStatusLogAndStart();
}

void TConvertPage::SetRootMappings(const QString& AValue) {
    FRootMappings = AValue;
    // Counts newlines plus one, which matches the trimmed, blank-free text
    // TRootMappingsDialog::Text returns. For example, "a=b\nc=d" counts 2 and the label reads
    // "Moved root folders: 2 mapped". An empty string counts 0.
    const qsizetype count = AValue.isEmpty() ? 0 : AValue.count(u'\n') + 1;
    lbRootMappings->setText(count == 0 ? QStringLiteral("Moved root folders: none")
                            : count == 1
                                ? QStringLiteral("Moved root folders: 1 mapped")
                                : QStringLiteral("Moved root folders: %1 mapped").arg(count));
    // The tooltip lists the mappings themselves, one per line.
    lbRootMappings->setToolTip(AValue);
}

TAboutPage::TAboutPage(QWidget* AParent)
    : QWidget(AParent), lbAppTitle(new QLabel(QStringLiteral("Vantrel"))), imLogo(new QLabel),
      lbVersion(new QLabel(QStringLiteral("Version ") + GetFileVersionString())),
      lbWebsite(new QLabel) {
    QFont titleFont = lbAppTitle->font();
    // Doubles the label font's point size and makes it bold for the title.
    titleFont.setPointSize(titleFont.pointSize() * 2);
    titleFont.setBold(true);
    lbAppTitle->setFont(titleFont);
    imLogo->setPixmap(ProgramPicture());
    imLogo->setFixedSize(96, 96);
    auto* notice = new QLabel(
        QStringLiteral("Adobe and Lightroom are either registered trademarks or trademarks of "
                       "Adobe Systems Incorporated in the United States and/or other countries.  "
                       "This application is not affiliated with Adobe in any way."));
    notice->setWordWrap(true);
    auto* maker = new QLabel(QStringLiteral("Copyright \u00a9 2026 Morvane. All rights reserved."));
    lbWebsite->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(WebsiteAddress)));
    lbWebsite->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With external opening off, a click emits QLabel::linkActivated and opens nothing by itself.
    lbWebsite->setOpenExternalLinks(false);
    lbWebsite->setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // Puts the logo, aligned to the top, beside a column of title and version; the column takes
    // the extra width.
    auto* header = new QHBoxLayout;
    header->addWidget(imLogo, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->addWidget(lbAppTitle);
    names->addWidget(lbVersion);
    names->addStretch();
    header->addLayout(names, 1);
    layout->addLayout(header);
    layout->addSpacing(12);
    layout->addWidget(maker);
    layout->addWidget(notice);
    layout->addWidget(lbWebsite);
    layout->addStretch();
}

} // namespace vantrel

#pragma once

#include "app/F_ToolPage.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace vantrel {

class TCheckListEdit;

// Extract Previews: a catalog, a destination folder, whether to write metadata.
class TExtractPreviewsPage : public TToolPage {
public:
    explicit TExtractPreviewsPage(QWidget* AParent = nullptr);

    TPathBox* cbCatalogExtractPreviews;
    QPushButton* btOpenExtractPreviews;
    QLabel* lbDestination;
    TPathBox* cbExtractDestination;
    QPushButton* btDestination;
    QCheckBox* ckExtractMetadata;
    QCheckBox* ckKeepFolders;
};

// Ratings to Sidecar: an image folder, the formats to take, rating only or the whole packet,
// and how sidecars are named.
class TRatingsPage : public TToolPage {
public:
    explicit TRatingsPage(QWidget* AParent = nullptr);

    TPathBox* cbRatingsFolder;
    QPushButton* btFolderRatings;
    QLabel* lbExtractSrcFormats;
    QCheckBox* ckExtractRaw;
    QCheckBox* ckExtractJpeg;
    QCheckBox* ckExtractTiff;
    QCheckBox* ckExtractCustom;
    QLineEdit* edExtractCustomFormats;
    QCheckBox* ckExtractFullXmp;
    QCheckBox* ckFullSidecarNames; // IMG_0001.CR2.xmp instead of IMG_0001.xmp
};

// Convert RAW to JPG: a catalog, what becomes of the originals, the ratings and the quality.
class TConvertPage : public TToolPage {
public:
    explicit TConvertPage(QWidget* AParent = nullptr);

    // The moved root folders, one OLD=NEW a line; the label counts them.
    const QString& RootMappings() const { return FRootMappings; }
    void SetRootMappings(const QString& AValue);

    TPathBox* cbCatalogConvert;
    QPushButton* btOpenConvert;
    QLabel* lbOriginals;
    QComboBox* cbOriginals;
    TCheckListEdit* cleRatings;
    QLabel* lbQuality;
    QSpinBox* seQuality;
    QCheckBox* ckIncludeTiff;
    QCheckBox* ckEXIF;
    QCheckBox* ckBackupCatalog;
    QLabel* lbRootMappings; // how many moved root folders are mapped
    QPushButton* btRootMappings;

private:
    QString FRootMappings;
};

// About: the program's name, picture, version and notices.
class TAboutPage : public QWidget {
public:
    explicit TAboutPage(QWidget* AParent = nullptr);

    QLabel* lbAppTitle;
    QLabel* imLogo;
    QLabel* lbVersion;
    QLabel* lbWebsite;
};

// The website the About page links to.
inline constexpr const char* WebsiteAddress = "https://vantrel.morvane.example";

} // namespace vantrel

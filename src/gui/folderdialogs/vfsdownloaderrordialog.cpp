/*
 * Builds a small window that reports one failed download: two lines naming the file, a button that
 * reveals the error message, and OK. The widgets are made in the constructor and belong to the
 * dialog, so they go when it goes. The message stays hidden until the button is clicked, and the
 * window then grows to fit it.
 */
#include "vfsdownloaderrordialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace VRN {

namespace {
    QLabel *plainLabel(const QString &name, const QString &text, QWidget *parent)
    {
        auto label = new QLabel(text, parent);
        label->setObjectName(name);
        // Qt's default is to guess the format, so a file name holding HTML tags would be rendered
        // instead of shown as it is.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
}

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("VfsDownloadErrorDialog"));
    setWindowTitle(tr("Download error"));
    resize(397, 155);

    auto layout = new QVBoxLayout(this);
    layout->addWidget(plainLabel(QStringLiteral("descriptionLabel"), tr("Error downloading %1").arg(fileName), this));
    layout->addWidget(plainLabel(QStringLiteral("explanationLabel"), tr("%1 could not be downloaded.").arg(fileName), this));

    auto moreDetailsButton = new QPushButton(tr("> More details"), this);
    moreDetailsButton->setObjectName(QStringLiteral("moreDetailsButton"));
    moreDetailsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(moreDetailsButton);

    // Server and system text: never read as markup.
    auto moreDetailsLabel = plainLabel(QStringLiteral("moreDetailsLabel"), errorMessage, this);
    moreDetailsLabel->setWordWrap(true);
    moreDetailsLabel->hide();
    layout->addWidget(moreDetailsLabel);

    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);

    auto errorLabel = plainLabel(QStringLiteral("errorLabel"), QString(), this);
    // A palette keeps separate colours for active, inactive and disabled widgets, so the text
    // colour has to be set for each state.
    auto palette = errorLabel->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    errorLabel->setPalette(palette);
    layout->addWidget(errorLabel);

    connect(moreDetailsButton, &QPushButton::clicked, this, [this, moreDetailsButton, moreDetailsLabel] {
        moreDetailsLabel->show();
        // Hidden before the resize, so the layout no longer counts the button. If the layout then
        // needs 300 pixels, a window of 397 x 155 becomes 397 x 300; if it needs only 120, the
        // height stays 155.
        moreDetailsButton->hide();
        // Room for the wrapped details; the window never shrinks.
        resize(size().expandedTo(QSize(width(), this->layout()->heightForWidth(width()))));
    });
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

}

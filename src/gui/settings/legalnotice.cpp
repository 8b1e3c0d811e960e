#include "legalnotice.h"

#include "theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

namespace VRN {

namespace Ui {
    class LegalNotice
    {
    public:
        QVBoxLayout *verticalLayout;
        QLabel *header;
        QLabel *notice;
        QHBoxLayout *horizontalLayout;
        QPushButton *closeButton;

        void setupUi(QDialog *dialog)
        {
            // A name given to the dialog beforehand is kept.
            if (dialog->objectName().isEmpty()) {
                dialog->setObjectName(QStringLiteral("VRN__LegalNotice"));
            }
            dialog->resize(591, 360);
            verticalLayout = new QVBoxLayout(dialog);
            verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
            header = new QLabel(dialog);
            header->setObjectName(QStringLiteral("header"));
            QFont font = header->font();
            font.setPointSize(20);
            font.setBold(true);
            header->setFont(font);
            header->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
            verticalLayout->addWidget(header);
            notice = new QLabel(dialog);
            notice->setObjectName(QStringLiteral("notice"));
            verticalLayout->addWidget(notice);
            horizontalLayout = new QHBoxLayout;
            horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
            // The expanding spacer takes the spare width and pushes the Close button to the far
            // end of the row.
            horizontalLayout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
            closeButton = new QPushButton(dialog);
            closeButton->setObjectName(QStringLiteral("closeButton"));
            horizontalLayout->addWidget(closeButton);
            verticalLayout->addLayout(horizontalLayout);
            retranslateUi(dialog);
        }

        void retranslateUi(QDialog *dialog)
        {
            const auto tr = [](const char *text) { return QCoreApplication::translate("VRN::LegalNotice", text); };
            dialog->setWindowTitle(QString());
            header->setText(tr("Legal notice"));
            // Only a placeholder: calling this again overwrites the notice until customizeStyle()
            // next runs.
            notice->setText(QStringLiteral("TextLabel"));
            closeButton->setText(tr("Close"));
        }
    };
}

LegalNotice::LegalNotice(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::LegalNotice)
{
    _ui->setupUi(this);
    setWindowTitle(QString());
    connect(_ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    customizeStyle();
}

LegalNotice::~LegalNotice()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete _ui;
}

void LegalNotice::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        customizeStyle();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    // The text is built from scratch on each call, so the link colours are applied to fresh HTML
    // and not to an already coloured copy.
    auto notice = tr("<p>Copyright 2024-2025 The Quillmoor developers<br/>"
                     "Copyright 2024-2025 Harrowfield contributors</p>");
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();
    Theme::replaceLinkColorStringBackgroundAware(notice);
    _ui->notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    _ui->notice->setText(notice);
    _ui->notice->setWordWrap(true);
    // Qt opens a clicked link itself, so no handler for linkActivated() is needed.
    _ui->notice->setOpenExternalLinks(true);
}

}

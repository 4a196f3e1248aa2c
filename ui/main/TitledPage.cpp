#include "ui/main/TitledPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace wm {

TitledPage::TitledPage(const QString &title, QWidget *parent) : QWidget(parent)
{
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    auto *titleBar = new QWidget;
    titleBar->setFixedHeight(41);
    titleBar->setAutoFillBackground(true);
    auto *h = new QHBoxLayout(titleBar);
    h->setContentsMargins(8, 4, 8, 4);
    title_ = new QLabel(title);
    title_->setObjectName("title");
    QFont f = title_->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    title_->setFont(f);
    title_->setMinimumWidth(120);
    h->addWidget(title_);
    h->addSpacing(12);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(6);
    h->addLayout(buttons_);
    h->addStretch(1);
    body_->addWidget(titleBar);
}

}  // namespace wm

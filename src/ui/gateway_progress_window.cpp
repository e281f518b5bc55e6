#include "ui/gateway_progress_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>

#include "gateway/gateway_progress.h"

namespace kym {

GatewayProgressWindow::GatewayProgressWindow(gateway::GatewayProgress& progress, QWidget* parent)
    : QDialog(parent), progress_(progress) {
  setWindowTitle(QStringLiteral("Corvex Configuration"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel;
  label_->setAlignment(Qt::AlignCenter);
  label_->setMinimumWidth(280);
  bar_ = new QProgressBar;
  bar_->setTextVisible(false);
  ok_ = new QPushButton(QStringLiteral("OK"));
  layout->addWidget(label_);
  layout->addWidget(bar_);
  layout->addWidget(ok_, 0, Qt::AlignCenter);
  connect(ok_, &QPushButton::clicked, this, [this] {
    progress_.Ok();
    accept();
  });
  connect(&progress_, &gateway::GatewayProgress::Changed, this, &GatewayProgressWindow::Refresh);
  Refresh();
}

void GatewayProgressWindow::reject() {
  // Closing the window while an operation runs would leave it without its end; "OK" only.
  if (progress_.running()) return;
  progress_.Ok();
  QDialog::reject();
}

void GatewayProgressWindow::Refresh() {
  label_->setText(progress_.label());
  // A bar counts in int: files past 2 GiB are shown in KiB.
  const qint64 max = progress_.bar_maximum();
  const int scale = max > INT_MAX ? 1024 : 1;
  bar_->setRange(0, int(max / scale));
  bar_->setValue(int(progress_.bar_value() / scale));
  bar_->setVisible(progress_.bar_visible());
  ok_->setVisible(progress_.ok_visible());
}

}  // namespace kym

#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kym::gateway {
class GatewayProgress;
}

namespace kym {

// frmState: the modal window every gateway operation opens; it shows the state text and
// the bar while the operation runs, then its result and "OK".
class GatewayProgressWindow : public QDialog {
  Q_OBJECT
 public:
  GatewayProgressWindow(gateway::GatewayProgress& progress, QWidget* parent = nullptr);

  QLabel* stateLabel() const { return label_; }
  QProgressBar* progressBar() const { return bar_; }
  QPushButton* okButton() const { return ok_; }

 protected:
  void reject() override;

 private:
  void Refresh();

  gateway::GatewayProgress& progress_;
  QLabel* label_;
  QProgressBar* bar_;
  QPushButton* ok_;
};

}  // namespace kym

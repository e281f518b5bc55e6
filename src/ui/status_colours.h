#pragma once

class QLineEdit;

namespace kym {

class StatusModel;

// Shows `model` (text and colours) in `box`. A colour the model leaves open stays the
// palette's; a background the model sets gets a text colour that reads on it, in a light
// palette and a dark one alike.
void ApplyStatus(QLineEdit* box, const StatusModel& model);

}  // namespace kym

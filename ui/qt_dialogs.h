#pragma once

#include "errors/dialogs.h"

namespace kv {

// Shows each request as a modal QMessageBox. Enter answers the default
// button, Escape closes (No for a question), and Y/N answer a question.
class QtDialogs final : public Dialogs {
public:
    BoxAnswer show(const MessageBoxRequest& request) override;
};

} // namespace kv

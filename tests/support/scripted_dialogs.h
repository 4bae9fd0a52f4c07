#pragma once

#include "errors/dialogs.h"

#include <deque>
#include <functional>
#include <vector>

namespace kv::test {

// Records every box the code under test shows and answers questions from a
// script (No when the script has run out; Cancel for a question that has a Cancel button). Installed for its
// own lifetime.
class ScriptedDialogs final : public Dialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    BoxAnswer show(const MessageBoxRequest& request) override;

    void answerNext(BoxAnswer answer) { m_answers.push_back(answer); }
    // Called as each box is shown, while the code under test waits for it.
    void onShow(std::function<void(const MessageBoxRequest&)> hook) { m_onShow = std::move(hook); }
    const std::vector<MessageBoxRequest>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }
    // Drops the box shown at `index` from the record (a question a test has checked elsewhere).
    void forget(std::size_t index) { m_shown.erase(m_shown.begin() + static_cast<std::ptrdiff_t>(index)); }

private:
    std::deque<BoxAnswer> m_answers;
    std::vector<MessageBoxRequest> m_shown;
    std::function<void(const MessageBoxRequest&)> m_onShow;
};

} // namespace kv::test

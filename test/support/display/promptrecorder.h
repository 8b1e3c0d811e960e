#pragma once

#include "app/userprompt.h"

#include <QList>

namespace VRN::Test {

// Answers the program's message boxes while it lives, each with `answer`
// as it is at the time, and keeps what they asked.
class PromptRecorder
{
public:
    explicit PromptRecorder(int firstAnswer = -1)
        : answer(firstAnswer)
    {
        UserPrompt::setHook([this](const UserPrompt::Request &request) {
            asked.append(request);
            return answer;
        });
    }
    ~PromptRecorder() { UserPrompt::setHook({}); }
    Q_DISABLE_COPY_MOVE(PromptRecorder)

    int answer;
    QList<UserPrompt::Request> asked;
};

}

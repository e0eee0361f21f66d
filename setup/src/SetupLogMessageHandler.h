// The message handler of a silent run: every shown text is appended to the setup log and
// answered with its default button. No user watches a silent run, so nothing here may wait
// for one: a text the log cannot take (a continuation run knows no log name; a log that
// cannot be written) goes to the program's default handler only when that one does not wait
// either (standard output, the event log), and is otherwise kept by the framework's message
// log alone.
#pragma once
#include "messagehandler.h"

class CSetupLogMessageHandler : public CFileMessageHandler
{
public:
    // An empty name: the texts never reach the setup log.
    explicit CSetupLogMessageHandler(const wchar_t* logPath);

    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) override;

private:
    int ShowWithoutLog(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style);
};

#pragma once

#include <string>

class QWidget;

// Shows the about box modally over Owner and frees it when it closes.
void ShowAbout(QWidget* Owner);

// Hands a document (a web address, a MailTo: address) to the desktop.
void OpenDocument(const std::string& Document);

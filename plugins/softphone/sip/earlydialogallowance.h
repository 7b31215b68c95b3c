#ifndef EARLYDIALOGALLOWANCE_H
#define EARLYDIALOGALLOWANCE_H

#include <QHash>

struct belle_sip_dialog;
struct _belle_sip_object;

namespace softphone {

// A ringing call's dialog is the caller's as much as the stack's: its tags
// are whatever the caller wrote, so its requests (OPTIONS, INFO, ...) are
// spared the rate bound only up to a small allowance per dialog, and pay
// tokens like any other past it. A dialog is forgotten as the stack frees it.
class EarlyDialogAllowance
{
public:
    explicit EarlyDialogAllowance(int allowance);
    ~EarlyDialogAllowance();
    EarlyDialogAllowance(const EarlyDialogAllowance &) = delete;
    EarlyDialogAllowance &operator=(const EarlyDialogAllowance &) = delete;

    // Whether a request of `dialog` is still within its allowance (and takes one).
    bool take(belle_sip_dialog *dialog);

private:
    static void forget(void *allowance, _belle_sip_object *dialog);

    int m_allowance;
    QHash<const void *, int> m_taken;
};

} // namespace softphone

#endif // EARLYDIALOGALLOWANCE_H

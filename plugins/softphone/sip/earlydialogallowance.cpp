/*
 * Counts the requests of each early dialog against a fixed allowance. A weak reference on each
 * dialog makes the stack call forget as it frees it, which drops that dialog's count.
 */
#include "earlydialogallowance.h"

#include <belle-sip/belle-sip.h>

namespace softphone {

EarlyDialogAllowance::EarlyDialogAllowance(int allowance)
    : m_allowance(allowance)
{
}

EarlyDialogAllowance::~EarlyDialogAllowance()
{
    // The weak references are dropped here so that forget cannot reach this object after it is
    // gone.
    for (auto dialog = m_taken.keyBegin(); dialog != m_taken.keyEnd(); ++dialog)
        belle_sip_object_weak_unref(const_cast<void *>(*dialog), forget, this);
}

bool EarlyDialogAllowance::take(belle_sip_dialog *dialog)
{
    auto taken = m_taken.find(dialog);
    if (taken == m_taken.end()) {
        belle_sip_object_weak_ref(dialog, forget, this);
        taken = m_taken.insert(dialog, 0);
    }
    // With an allowance of 2, the first two requests of a dialog pass and the third is refused.
    if (*taken >= m_allowance)
        return false;
    ++*taken;
    return true;
}

void EarlyDialogAllowance::forget(void *allowance, belle_sip_object_t *dialog)
{
    static_cast<EarlyDialogAllowance *>(allowance)->m_taken.remove(dialog);
}

} // namespace softphone

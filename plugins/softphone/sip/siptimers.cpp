#include "siptimers.h"

#include <belle-sip/belle-sip.h>
#include <linphone++/core.hh>

// Exported by liblinphone without a public declaration: the core's SIP
// abstraction layer and the belle-sip stack under it, whose timers have no
// other setting.
extern "C" void *linphone_core_get_sal(const struct _LinphoneCore *core);
extern "C" void *sal_get_stack_impl(void *sal);

void setSipRetransmissionBase(const std::shared_ptr<linphone::Core> &core, int t1Ms)
{
    auto *stack = static_cast<belle_sip_stack_t *>(sal_get_stack_impl(linphone_core_get_sal(core->cPtr())));
    belle_sip_timer_config_t timers = *belle_sip_stack_get_timer_config(stack);
    timers.T1 = t1Ms;
    belle_sip_stack_set_timer_config(stack, &timers);
}

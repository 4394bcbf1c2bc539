/*
 * Fills a template with two one-byte parameters, keeps the result in a member and fires a view of
 * it.
 */
#include "control/IdentityAnnouncer.h"

#include "net/Text.h"

namespace ferrolink {

void IdentityAnnouncer::announce()
{
    m_firstParameter = oneByte(kFirstValue);
    m_secondParameter = oneByte(kSecondValue);
    m_message = fillTemplate(kTemplate, {m_firstParameter, m_secondParameter});
    messageReady.fire(bytesOf(m_message));
}

} // namespace ferrolink

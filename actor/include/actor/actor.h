#pragma once

// The actor layer: actors on the main thread's single-threaded io_context
// (mailboxes with back-pressure, plain / atomic / spawned handlers, strong and
// weak addresses and recipients, a registry of system-wide services,
// supervision), and synchronous workers on threads of their own.

#include "actor/address.h"
#include "actor/context.h"
#include "actor/handler.h"
#include "actor/mailbox_error.h"
#include "actor/recipient.h"
#include "actor/start.h"
#include "actor/sync_worker.h"
#include "actor/system.h"

#pragma once

// The actor layer: actors on the main thread's single-threaded io_context
// (mailboxes with back-pressure, plain / atomic / spawned handlers, strong and
// weak addresses and recipients, a registry of system-wide services,
// supervision), and synchronous workers on threads of their own.

#include "address.h"
#include "context.h"
#include "handler.h"
#include "mailbox_error.h"
#include "recipient.h"
#include "start.h"
#include "sync_worker.h"
#include "system.h"

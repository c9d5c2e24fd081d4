// The message tables: one declaration per message of the packages qk.data,
// pictory and tessary (Schema<T> specialisations), walked by the encoder, the
// decoder and the debug printer.
#pragma once

#include "proto/detail/tables_common.h"
#include "proto/detail/tables_pictory.h"
#include "proto/detail/tables_qk_data.h"
#include "proto/detail/tables_tessary.h"

// The webhook tables of the application database.
#pragma once

#include "Platform/Sql.h"

namespace ledra::WebhookSchema {

// Appends the migration "v13_webhooks" (tables webhook_configs and
// webhook_deliveries, index idx_webhook_deliveries_due). Runs nothing itself.
void registerMigrations(sql::Migrator& migrator);

} // namespace ledra::WebhookSchema

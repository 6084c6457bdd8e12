/*
 * Registers the one migration that creates the webhook configuration and delivery tables and the
 * index used to find due deliveries.
 */
#include "SarvoWebhooks/WebhookSchema.h"

namespace ledra::WebhookSchema {

void registerMigrations(sql::Migrator& migrator) {
    // All three statements run in this one migration closure, in this order: the configuration
    // table, then the delivery table that references it, then the index.
    migrator.registerMigration("v13_webhooks", [](sql::Connection& db) {
        db.execute("CREATE TABLE \"webhook_configs\" ("
                   "\"id\" TEXT PRIMARY KEY, "
                   "\"name\" TEXT NOT NULL, "
                   "\"url\" TEXT NOT NULL, "
                   "\"secret\" TEXT, "
                   "\"events\" TEXT NOT NULL DEFAULT '', "
                   "\"is_active\" BOOLEAN NOT NULL DEFAULT 1, "
                   "\"retry_attempts\" INTEGER NOT NULL DEFAULT 3, "
                   "\"timeout_ms\" INTEGER NOT NULL DEFAULT 30000, "
                   "\"created_at\" DATETIME NOT NULL, "
                   "\"updated_at\" DATETIME NOT NULL)");
        db.execute("CREATE TABLE \"webhook_deliveries\" ("
                   "\"id\" TEXT PRIMARY KEY, "
                   "\"webhook_id\" TEXT NOT NULL REFERENCES \"webhook_configs\"(\"id\") ON DELETE CASCADE, "
                   "\"event\" TEXT NOT NULL, "
                   "\"payload\" TEXT NOT NULL, "
                   "\"status\" TEXT NOT NULL, "
                   "\"attempts\" INTEGER NOT NULL DEFAULT 0, "
                   "\"response_code\" INTEGER, "
                   "\"last_attempt_at\" DATETIME, "
                   "\"next_retry_at\" DATETIME, "
                   "\"created_at\" DATETIME NOT NULL)");
        // The index leads with status and then next_retry_at, matching the due query's filter on a
        // status and a retry time.
        db.execute(
            "CREATE INDEX \"idx_webhook_deliveries_due\" ON \"webhook_deliveries\"(\"status\", \"next_retry_at\")");
    });
}

} // namespace ledra::WebhookSchema

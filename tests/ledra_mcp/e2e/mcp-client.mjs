// Drives ledra-mcp with the reference MCP client (@modelcontextprotocol/sdk) over
// stdio and checks its answers against the SDK's own result schemas and the
// golden Markdown files.
//
// Usage: node mcp-client.mjs <ledra-mcp> <fixture-maker> <golden-dir>
// Exits 77 (skipped) when the npm packages are not installed.

import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const here = path.dirname(fileURLToPath(import.meta.url));
const sdkDir = path.join(here, '..', 'node_modules', '@modelcontextprotocol', 'sdk');
if (!existsSync(sdkDir)) {
  console.error('node_modules missing: run "npm ci" in tests/ledra_mcp');
  process.exit(77);
}

const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
const { CallToolResultSchema, ListToolsResultSchema } = await import('@modelcontextprotocol/sdk/types.js');

const [serverBinary, fixtureMaker, goldenDir] = process.argv.slice(2);
assert.ok(serverBinary && fixtureMaker && goldenDir, 'usage: mcp-client.mjs <ledra-mcp> <fixture-maker> <golden-dir>');

const dataHome = mkdtempSync(path.join(tmpdir(), 'ledra-mcp-e2e-'));
const golden = (name) => readFileSync(path.join(goldenDir, name), 'utf8').replace(/\n$/, '');

let client;
let failed = false;
try {
  const made = spawnSync(fixtureMaker, [path.join(dataHome, 'ledra', 'ledra.sqlite')], { encoding: 'utf8' });
  assert.equal(made.status, 0, `fixture maker failed: ${made.stderr}`);

  const transport = new StdioClientTransport({
    command: serverBinary,
    args: [],
    env: { XDG_DATA_HOME: dataHome, TZ: 'Europe/Berlin', PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'pipe',
  });
  let serverStderr = '';
  transport.stderr?.on('data', (chunk) => { serverStderr += chunk; });

  client = new Client({ name: 'ledra-e2e', version: '1.0.0' });
  await client.connect(transport);

  assert.deepEqual(client.getServerVersion(), { name: 'ledra', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });

  // tools/list: exactly the three tools, in order, with their schemas.
  const listed = await client.request({ method: 'tools/list', params: {} }, ListToolsResultSchema);
  assert.deepEqual(listed.tools.map((tool) => tool.name), ['list_invoices', 'get_invoice', 'search_invoices']);
  assert.equal(listed.nextCursor, undefined);
  const [list, get, search] = listed.tools;
  assert.equal(list.description, 'Listet Rechnungen auf (Nummer, Empfänger, Zustand, Brutto, Datum).');
  assert.deepEqual(list.inputSchema, {
    type: 'object',
    properties: {
      state: {
        type: 'string',
        description: 'Zustandsfilter: draft | final | sent | paid | canceled. Ohne Angabe werden alle Zustände zurückgegeben.',
      },
      year: {
        type: 'integer',
        description: 'Jahresfilter (z. B. 2025). Filtert über die Rechnungsnummer (RE-<year>-…). Ohne Angabe alle Jahre.',
      },
    },
  });
  assert.equal(get.description,
    'Gibt eine Rechnung mit allen Positionen, Beträgen, Zustandszeitstempeln und Storno-Verweis als Markdown zurück.');
  assert.deepEqual(get.inputSchema, {
    type: 'object',
    properties: { id_or_number: { type: 'string', description: 'UUID oder Rechnungsnummer (z. B. RE-2025-001).' } },
    required: ['id_or_number'],
  });
  assert.equal(search.description, 'Sucht Rechnungen per LIKE-Suche über Nummer, Notizen und Käufer-Snapshot.');
  assert.deepEqual(search.inputSchema, {
    type: 'object',
    properties: { query: { type: 'string', description: 'Suchbegriff.' } },
    required: ['query'],
  });

  const call = async (name, args) => {
    const result = await client.request({ method: 'tools/call', params: { name, arguments: args } },
      CallToolResultSchema);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    assert.equal(typeof result.isError, 'boolean');
    return result;
  };
  const expectText = async (name, args, expected, isError = false) => {
    const result = await call(name, args);
    assert.equal(result.isError, isError, `${name} ${JSON.stringify(args)}: isError`);
    assert.equal(result.content[0].text, expected, `${name} ${JSON.stringify(args)}: text`);
  };

  await expectText('list_invoices', {}, golden('list-all.md'));
  await expectText('list_invoices', { state: 'paid', year: 2025 }, golden('list-paid-2025.md'));
  await expectText('get_invoice', { id_or_number: 'RE-2025-001' }, golden('detail-final.md'));
  await expectText('get_invoice', { id_or_number: '00000000-0000-4000-8000-000000000007' }, golden('detail-storno.md'));
  await expectText('search_invoices', { query: 'acme' }, golden('search-acme.md'));

  // A state in another letter case matches nothing and a year that is not a JSON
  // integer is no filter: neither is an error.
  await expectText('list_invoices', { state: 'Paid' }, '_Keine Rechnungen gefunden._');
  await expectText('list_invoices', { year: '2025' }, golden('list-all.md'));

  await expectText('get_invoice', {}, "Parameter 'id_or_number' fehlt.", true);
  await expectText('get_invoice', { id_or_number: 7 }, "Parameter 'id_or_number' fehlt.", true);
  await expectText('search_invoices', { query: null }, "Parameter 'query' fehlt.", true);
  await expectText('List_Invoices', {}, 'Unbekanntes Tool: List_Invoices', true);

  await client.ping();
  await client.close();
  client = undefined;
  assert.equal(serverStderr, '', 'the server writes nothing to stderr while serving');
  console.log('ledra-mcp e2e: all checks passed');
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  if (client) {
    await client.close().catch(() => {});
  }
  rmSync(dataHome, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);

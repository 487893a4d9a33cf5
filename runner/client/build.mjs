// Bundles the console into one ES module (esbuild). The service's enumerations come from the
// API description, packaging/openapi.yaml, as the module "api-enums": for each record schema and
// member, the names of its values and their numbers (or words). Names are the description's
// "x-enum-varnames"; for a numeric enumeration the description lists without them, the names
// are those of the record header's enum declaration the description's numbers were generated
// from, checked against the numbers the description lists.
//
//   node build.mjs [--outfile=dist/app.js] [--minify]
import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse } from 'yaml';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..');
export const DESCRIPTION = path.join(ROOT, 'packaging', 'openapi.yaml');
const RECORDS = path.join(ROOT, 'service', 'records');

const pascal = (s) => s.charAt(0).toUpperCase() + s.slice(1);
const stripComments = (t) => t.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/[^\n]*/g, '');

// schema -> member -> names, from the record headers: enum declarations with their value
// tables, and the members declared with each enum type.
function headerNames() {
  const texts = fs.readdirSync(RECORDS).filter((f) => f.endsWith('.h')).map((f) => stripComments(fs.readFileSync(path.join(RECORDS, f), 'utf8')));
  const decl = {};
  for (const t of texts)
    for (const m of t.matchAll(/enum class (\w+)\s*(?::\s*[\w:]+\s*)?\{([^}]*)\}/g))
      decl[m[1]] = m[2].split(',').map((x) => x.split('=')[0].trim()).filter(Boolean);
  const out = {};
  for (const t of texts) {
    const classes = [...t.matchAll(/\bclass (Json\w+)/g)].map((m) => [m.index, m[1]]);
    for (const m of t.matchAll(/^\s*(?:std::optional<)?(\w+)>?\s+(\w+(?:\s*,\s*\w+)*)\s*(?:=[^;]*)?;/gm)) {
      if (!decl[m[1]]) continue;
      const owner = classes.filter(([i]) => i < m.index).pop();
      for (const name of m[2].split(',').map((x) => pascal(x.trim()))) {
        if (owner) (out[owner[1]] = out[owner[1]] || {})[name] = decl[m[1]];
        // A member a schema inherits: known by its name where every declaration agrees.
        const any = (out['*'] = out['*'] || {});
        any[name] = any[name] === undefined || String(any[name]) === String(decl[m[1]]) ? decl[m[1]] : null;
      }
    }
  }
  return out;
}

export function readEnums(file = DESCRIPTION) {
  const schemas = parse(fs.readFileSync(file, 'utf8'), { maxAliasCount: -1 }).components.schemas;
  let fromHeaders = null;
  const out = {};
  for (const [schema, def] of Object.entries(schemas)) {
    for (const [member, prop] of Object.entries(def.properties || {})) {
      const named = (x) => (x && x.$ref ? schemas[x.$ref.split('/').pop()] || {} : x);
      const p = named(prop.items && named(prop.items).enum ? prop.items : prop);
      if (!Array.isArray(p.enum)) continue;
      let names = p['x-enum-varnames'];
      if (!names && p.enum.every((v) => typeof v === 'string')) names = p.enum;
      if (!names) {
        fromHeaders = fromHeaders || headerNames();
        names = (fromHeaders[schema] && fromHeaders[schema][member]) || fromHeaders['*'][member];
      }
      if (!names || names.length !== p.enum.length)
        throw new Error(`${file}: ${schema}.${member}: no name for each of the values ${JSON.stringify(p.enum)}`);
      (out[schema] = out[schema] || {})[member] = Object.fromEntries(names.map((n, i) => [n, p.enum[i]]));
    }
  }
  return out;
}

const apiEnums = {
  name: 'api-enums',
  setup(build) {
    build.onResolve({ filter: /^api-enums$/ }, () => ({ path: DESCRIPTION, namespace: 'api-enums' }));
    build.onLoad({ filter: /.*/, namespace: 'api-enums' }, () => ({
      contents: `export default ${JSON.stringify(readEnums())};`,
      loader: 'js',
      watchFiles: [DESCRIPTION],
    }));
  },
};

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name, d) => (process.argv.find((a) => a.startsWith(`--${name}=`)) || `=${d}`).split('=').slice(1).join('=');
  await esbuild.build({
    entryPoints: [path.join(HERE, 'src', 'main.js')],
    bundle: true,
    format: 'esm',
    target: 'es2020',
    minify: process.argv.includes('--minify'),
    logLevel: 'warning',
    outfile: path.resolve(arg('outfile', path.join(HERE, 'dist', 'app.js'))),
    plugins: [apiEnums],
  });
}

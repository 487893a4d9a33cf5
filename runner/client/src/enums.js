// The service's enumerations, taken from the API description when the console is built (the
// module "api-enums" that build.mjs makes): schema -> member -> { name: value }.
import ENUMS from 'api-enums';

export function enumOf(schema, member) {
  const e = ENUMS[schema] && ENUMS[schema][member];
  if (!e) throw new Error(`The API description has no enumeration ${schema}.${member}`);
  return e;
}

// value -> words, from a table of words by value name; every value of the enumeration needs
// its words (a value the service gained shows up here, not as a blank on a screen).
export function wordsByValue(schema, member, words) {
  const e = enumOf(schema, member);
  const missing = Object.keys(e).filter((n) => !(n in words));
  if (missing.length) throw new Error(`No words for ${schema}.${member} ${missing.join(', ')}`);
  return Object.fromEntries(Object.entries(e).map(([n, v]) => [v, words[n]]));
}

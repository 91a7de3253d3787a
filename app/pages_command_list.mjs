// Prints the pages' command list as JSON, for the test that holds it against the native command
// table: {"<command>": {"<argument>": "<kind>"}}. The TypeScript compiler reads the `Commands`
// interface, so aliases, unions and optional keys are resolved as the pages' compiler sees them.
// Kinds: text, flag, number, text list, menu items, any (an object, which only an argument taken
// as sent can hold); "?" after the kind when the argument may be left out or sent as null.
//
//   node app/pages_command_list.mjs <web folder>

import { createRequire } from 'node:module';
import path from 'node:path';

const web = path.resolve(process.argv[2] ?? 'web');
const ts = createRequire(path.join(web, 'package.json'))('typescript');
const file = path.join(web, 'src', 'commands.ts');

const program = ts.createProgram([file], { strict: true, noEmit: true, target: ts.ScriptTarget.ES2022 });
const checker = program.getTypeChecker();
const source = program.getSourceFile(file);
const commands = source?.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === 'Commands');
if (!commands) {
  console.error(`no interface Commands in ${file}`);
  process.exit(1);
}

const every = (type, test) => (type.isUnion() ? type.types : [type]).every(test);
const is = (flags) => (type) => (type.flags & flags) !== 0;

function kindOf(type) {
  if (every(type, is(ts.TypeFlags.StringLike))) return 'text';
  if (every(type, is(ts.TypeFlags.BooleanLike))) return 'flag';
  if (every(type, is(ts.TypeFlags.NumberLike))) return 'number';
  if (checker.isArrayType(type)) {
    const element = checker.getNonNullableType(checker.getTypeArguments(type)[0]);
    if (kindOf(element) === 'text') return 'text list';
    const fields = checker.getPropertiesOfType(element);
    const textField = (name) => fields.some((f) => f.name === name && kindOf(checker.getTypeOfSymbol(f)) === 'text');
    if (fields.length === 2 && textField('id') && textField('name')) return 'menu items';
  } else if (every(type, is(ts.TypeFlags.Object))) {
    return 'any';
  }
  return `unknown (${checker.typeToString(type)})`;
}

const list = {};
const commandsType = checker.getTypeAtLocation(commands);
for (const command of checker.getPropertiesOfType(commandsType)) {
  const args = checker.getPropertyOfType(checker.getTypeOfSymbol(command), 'args');
  const kinds = {};
  for (const arg of checker.getPropertiesOfType(checker.getTypeOfSymbol(args))) {
    const type = checker.getTypeOfSymbol(arg);
    const nullable = (type.isUnion() ? type.types : [type]).some(is(ts.TypeFlags.Null | ts.TypeFlags.Undefined));
    const optional = (arg.flags & ts.SymbolFlags.Optional) !== 0 || nullable;
    kinds[arg.name] = kindOf(checker.getNonNullableType(type)) + (optional ? '?' : '');
  }
  list[command.name] = kinds;
}
console.log(JSON.stringify(list, null, 1));

import { expect, it } from 'vitest';
import { NestingMeter, nestingDepth } from './nesting';

it.each([
  ['<a><b><c/></b></a>', 2],
  ['<a><b></b><b><c>x</c></b></a>', 3],
  ['<?xml version="1.0"?><!DOCTYPE a><a/>', 0],
  ['<a><!-- <b><c><d> --></a>', 1],
  ['<a><!----><!---><b>--></a>', 1],
  ['<a><![CDATA[<b><c>]]]></a>', 1],
  ['<a><?pi <b><c> ?></a>', 1],
  ['<a x="/>" y=\'<b>\'><c/ ></a>', 1],
  ['<a x="1"\n/><b\t>', 1],
  ['<я><ё>текст &lt;b&gt; 1 > 0</ё></я>', 2],
  ['<a<b>', 1],
])('%j nests %i deep', (xml, depth) => {
  expect(nestingDepth(xml)).toBe(depth);
  // The same when the text arrives a byte at a time, as it may from the inflater.
  const meter = new NestingMeter();
  for (const byte of new TextEncoder().encode(xml)) meter.feed(Uint8Array.of(byte));
  expect(meter.maxDepth).toBe(depth);
});

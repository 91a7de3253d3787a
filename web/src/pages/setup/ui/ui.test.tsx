import { describe, expect, it } from 'vitest';
import { linkHandle, placeTip } from '.';

describe('info tip placement', () => {
  const view = { width: 600, height: 700 };
  const tip = { width: 200, height: 80 };

  it('centres below the button, 8 px off', () => {
    expect(placeTip({ left: 290, top: 100, width: 20, height: 20 }, tip, view)).toEqual({ left: 200, top: 128, arrow: 100, above: false });
  });

  it('keeps 12 px inside the window and still points at the button', () => {
    const nearLeft = placeTip({ left: 0, top: 100, width: 20, height: 20 }, tip, view);
    expect(nearLeft).toMatchObject({ left: 12, arrow: -2 });
    const nearRight = placeTip({ left: 580, top: 100, width: 20, height: 20 }, tip, view);
    expect(nearRight).toMatchObject({ left: 388, arrow: 202 });
  });

  it('goes above when it would overflow the bottom and fits above', () => {
    expect(placeTip({ left: 290, top: 650, width: 20, height: 20 }, tip, view)).toMatchObject({ top: 562, above: true });
    // Fits neither way: below.
    expect(placeTip({ left: 290, top: 50, width: 20, height: 20 }, tip, { width: 600, height: 100 })).toMatchObject({ top: 78, above: false });
  });
});

describe('link text', () => {
  it.each([
    ['https://t.me/some_channel', '@some_channel'],
    ['https://t.me/some_channel/', '@some_channel'],
    ['https://example.com/a/b?x=1', '@b'],
  ])('%s reads %s', (url, text) => expect(linkHandle(url)).toBe(text));
});

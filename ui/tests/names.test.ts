import { describe, expect, test } from 'vitest';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  countryFromFlagEmoji, countryFromName, flagAssetPath, serverCountryCode, serverKindFromName, stripLeadingEmoji, transportLabel,
} from '../src/lib/names';
import { FLAG_KEYS } from '../src/lib/flags';
import type { Profile } from '../src/api/types';

describe('server names', () => {
  test.each([
    ['🇫🇮 Германия', 'Германия'],
    ['🛡️ Обход блокировок', 'Обход блокировок'],
    ['⚡🔥 ', ''],
    ['  1️⃣ x', '1️⃣ x'],
    ['Plain name', 'Plain name'],
  ])('stripLeadingEmoji(%j) = %j', (name, want) => expect(stripLeadingEmoji(name)).toBe(want));

  test.each([
    ['🇫🇮 Germany', 'FI'],
    ['  🇩🇪 Berlin', 'DE'],
    ['DE 🇩🇪', null],
    ['🇫', null],
  ])('countryFromFlagEmoji(%j) = %j', (name, want) => expect(countryFromFlagEmoji(name)).toBe(want));

  test.each([
    ['Amsterdam-01', 'NL'],
    ['Frankfurt / Amsterdam', 'DE'],
    ['UK London', 'GB'],
    ['Ukraine', '··'],
    ['duke-uk', 'GB'],
    ['Москва', 'RU'],
    ['SPB fast', 'RU'],
    ['Istanbul', 'TR'],
    ['Nowhere', '··'],
  ])('countryFromName(%j) = %j', (name, want) => expect(countryFromName(name)).toBe(want));

  test('the flag emoji wins over a country word; unknown names have no flag', () => {
    expect(serverCountryCode('🇫🇮 Германия')).toBe('fi');
    expect(flagAssetPath(serverCountryCode('Amsterdam'))).toBe('flags/nl.svg');
    expect(serverCountryCode('Игры')).toBeNull();
    expect(flagAssetPath('QQ')).toBeNull();
    expect(flagAssetPath('GB-ENG')).toBe('flags/gb-eng.svg');
  });

  test('every flag key has its image in the flag set and nothing more', () => {
    const dir = join(__dirname, '../node_modules/flag-icons/flags/4x3');
    const files = readdirSync(dir).filter((f) => f.endsWith('.svg')).map((f) => f.slice(0, -4)).sort();
    expect(FLAG_KEYS.size).toBe(271);
    expect(files).toEqual([...FLAG_KEYS].sort());
  });

  test.each([
    ['Авто-выбор', 'auto'],
    ['Turbo NL', 'turbo'],
    ['YouTube без рекламы', 'stream'],
    ['Brawl Stars', 'games'],
    ['🛡️ Обход', 'bypass'],
    ['5G mobile', 'lte'],
    ['Fast bypass', 'turbo'],
    ['Сервер 1', 'globe'],
  ])('serverKindFromName(%j) = %j', (name, want) => expect(serverKindFromName(name)).toBe(want));

  const vless = (transport: string, tls: string) =>
    ({ name: 'x', outbound: { kind: 'vless', transport, tls } }) as unknown as Profile;
  test.each([
    [vless('xhttp', 'reality'), 'XHTTP · REALITY'],
    [vless('ws', 'none'), 'WS · PLAIN'],
    [vless('grpc', 'tls'), 'GRPC · TLS'],
    [{ name: 'h', outbound: { kind: 'hysteria2' } } as unknown as Profile, 'HYSTERIA · TLS'],
  ])('transportLabel %#', (p, want) => expect(transportLabel(p)).toBe(want));
});

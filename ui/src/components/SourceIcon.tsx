import { memo } from 'react';
import { Bot, Clipboard, Crown, FileText, Gem, Gift, Globe, Heart, Info, LifeBuoy, Link, Megaphone, MessageCircle, Newspaper, QrCode, Rocket, Star, type LucideIcon } from 'lucide-react';
import { sourceKey } from '../lib/servers';

const SOURCE_ICONS: Record<string, LucideIcon> = { url: Link, clipboard: Clipboard, qr: QrCode, manual: FileText };

// Memoised: a card drawn again for a search keeps its icons as they are.
export const SourceIcon = memo(function SourceIcon({ source, size = 12 }: { source: string; size?: number }) {
  const Icon = SOURCE_ICONS[sourceKey(source)];
  return <Icon size={size} />;
});

const LINK_ICONS: Record<string, LucideIcon> = {
  bot: Bot, channel: Megaphone, support: LifeBuoy, web: Globe, chat: MessageCircle, news: Newspaper,
  gift: Gift, crown: Crown, star: Star, gem: Gem, rocket: Rocket, heart: Heart, info: Info,
};

export const LinkIcon = memo(function LinkIcon({ icon, size = 13 }: { icon: string; size?: number }) {
  const Icon = LINK_ICONS[icon] ?? Globe;
  return <Icon size={size} />;
});

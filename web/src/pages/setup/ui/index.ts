// The components every settings page is built from.
export { Group, type GroupProps } from './Group';
export { Row, type RowProps } from './Row';
export { Switch, type SwitchProps } from './Switch';
export { InfoTip, placeTip, type InfoTipProps } from './InfoTip';
export { LinkButton, linkHandle, NEWS_CHANNEL_URL, PERSONAL_CONTACT_URL, SUPPORT_CHAT_URL, type LinkButtonProps } from './LinkButton';
export { BrandMark, TAGLINE } from './BrandMark';
export { VoiceChooser, type VoiceChooserProps } from './VoiceChooser';

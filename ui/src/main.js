import './styles/tokens.css'
import './styles/base.css'
import { createApp } from 'vue'
import App from './App.vue'
import { apply_stored_theme_attribute, page_storage } from './logic/themes.js'
import { install_motion } from './styles/motion.js'

apply_stored_theme_attribute(page_storage, document.documentElement)
install_motion(window)
// The decorative animations stand still while the window is hidden or minimised (base.css).
const mark_hidden = () => document.documentElement.classList.toggle('page-hidden', document.hidden)
document.addEventListener('visibilitychange', mark_hidden)
mark_hidden()
const app = createApp(App)
app.mount('#app')
// Closing or reloading the page tears the view down, so its monitor and subscriptions end too.
window.addEventListener('pagehide', () => app.unmount(), { once: true })
